#pragma once

#include <QDialog>
#include <QPointer>

#include <memory>

namespace tarnwick {

// Some questions must be answered before their caller goes on: a save's path, a file for a web
// page's chooser, whether to quit with changes unsaved. Their dialog runs in an event loop of
// its own, and anything may happen in that loop, including the parent window closing and
// deleting its children. A dialog made on the stack is then freed twice, so these dialogs are
// made with new and run here. Callers check that they are still there themselves. Main thread.
class ModalDialog {
public:
    // Runs `dialog`, made with new, until it is answered. Gives it back to read its answer from,
    // or null when it went with its parent meanwhile, which callers take as a cancel.
    template<typename Dialog>
    static std::unique_ptr<Dialog> exec(Dialog *dialog)
    {
        const QPointer<Dialog> alive(dialog);
        dialog->exec();
        return std::unique_ptr<Dialog>(alive.data());
    }
};

} // namespace tarnwick
