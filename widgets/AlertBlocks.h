#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QMessageBox;
class QWidget;

namespace tarnwick {

// Alerts built in one call that report the pressed button to a callback. The buttons are the
// other titles in order (the first is the default button), then the cancel title, always
// last. Pressing the cancel button runs the cancel action only; any other button runs the
// dismiss action with its index. Each alert keeps its own actions, so alerts open at the same
// time never run each other's. An alert ends only by a button. Main thread.
class AlertBlocks final {
public:
    enum class Style { Warning = 0, Informational = 1, Critical = 2 };
    using DismissAction = std::function<void(int buttonIndex)>;
    using CancelAction = std::function<void()>;

    AlertBlocks() = delete;

    // Opens the alert as a sheet on the window and returns it at once; it deletes itself
    // after its action has run. An empty cancel title means no cancel button.
    static QMessageBox *showSheetModalForWindow(QWidget *window, const QString &message,
                                                const QString &informativeText, Style style,
                                                const QString &cancelButtonTitle,
                                                const QStringList &otherButtonTitles,
                                                DismissAction onDismiss, CancelAction onCancel);

    // Runs the alert application-modal and returns once a button is pressed and its action
    // has run: the pressed button's index.
    static int showModalForMessage(const QString &message, const QString &informativeText,
                                   Style style, const QString &cancelButtonTitle,
                                   const QStringList &otherButtonTitles, DismissAction onDismiss,
                                   CancelAction onCancel);
};

} // namespace tarnwick
