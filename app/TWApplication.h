#pragma once

#include "app/AppDelegate.h"

#include <QApplication>

#include <functional>

namespace tarnwick {

class Shell;

// The application object: parses the command line, hands over to a running instance of the
// same profile or runs the shell until the quit path ends the event loop.
class TWApplication final : public QApplication {
    Q_OBJECT
public:
    TWApplication(int &argc, char **argv);
    ~TWApplication() override;

    // The exit code: 0 also when another instance took over. `assemble` puts the windows that
    // exist in place of the shell's stand-ins.
    int run(std::function<void(AppDelegate::Setup &)> assemble = {});
    // Every way of quitting ends here.
    void terminate();
    // Opens the error log with the desktop's application for it.
    void openErrorLog();

private:
    Shell *m_shell = nullptr;
};

} // namespace tarnwick
