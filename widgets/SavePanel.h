#pragma once

#include <QString>

class QWidget;

namespace tarnwick {

// The questions a save asks the user: where to put the file, and what went wrong. The base
// asks through the desktop's file dialog and a warning; tests answer with their own. Both
// wait for the answer in an event loop of their own, during which the parent window, and the
// caller, may go: callers check that they are still there before going on. Main thread.
class SavePanel {
public:
    virtual ~SavePanel() = default;

    // The chosen path, empty when cancelled. A path that exists was confirmed for replacing.
    virtual QString chooseSavePath(QWidget *parent, const QString &suggestedName);
    virtual void showError(QWidget *parent, const QString &title, const QString &detail);

    // Writes `bytes` to `path` through a temporary file renamed over it, so that a replaced
    // file is whole or untouched; the error text, empty on success.
    static QString writeReplacing(const QString &path, const QByteArray &bytes);
};

} // namespace tarnwick
