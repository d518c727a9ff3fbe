#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QMessageBox;
class QWidget;

namespace tarnwick {

// The alerts of the account sheets: a title, an informative text and buttons in the order
// given, shown window-modal with open() so that the event loop keeps running. `done` gets the
// index of the pressed button, once; closing the alert any other way counts as the last
// button. Main thread.
class AccountAlert final {
public:
    using Done = std::function<void(int button)>;

    static QMessageBox *show(QWidget *parent, const QString &title, const QString &informative,
                             const QStringList &buttons, int defaultButton = 0, Done done = {});

    AccountAlert() = delete;
};

} // namespace tarnwick
