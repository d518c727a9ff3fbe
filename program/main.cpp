// The program: the shell with every window that exists so far in place of its stand-in. It
// lives outside the window folders because it is the one place that sees all of them.
#include "ProgramAssembly.h"
#include "app/TWApplication.h"
#include "platform/Allocator.h"
#include "platform/ThreadPriority.h"

int main(int argc, char **argv)
{
    tarnwick::platform::configureAllocator();
    tarnwick::platform::setCurrentThreadRole(tarnwick::platform::ThreadRole::UserInteractive);
    tarnwick::prepareWebEngine();
    tarnwick::TWApplication application(argc, argv);
    return application.run([](tarnwick::AppDelegate::Setup &setup) {
        setup.checkDefaultMailClient = true;
        tarnwick::assembleProgram(setup);
    });
}
