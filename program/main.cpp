// The program: the shell with every window that exists so far in place of its stand-in. It
// lives outside the window folders because it is the one place that sees all of them.
#include "ProgramAssembly.h"
#include "app/TWApplication.h"
#include "compose/ComposeSchemes.h"
#include "platform/Allocator.h"
#include "platform/ThreadPriority.h"
#include "preferences/SignatureSchemes.h"
#include "reader/ReaderSchemes.h"

int main(int argc, char **argv)
{
    tarnwick::platform::configureAllocator();
    tarnwick::platform::setCurrentThreadRole(tarnwick::platform::ThreadRole::UserInteractive);
    // The Support window's web view shares its GL contexts, which must be said before the
    // application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The reader's action schemes, which the web engine accepts only before it starts.
    tarnwick::ReaderSchemes::registerSchemes();
    // The compose page's scheme, under the same rule.
    tarnwick::ComposeSchemes::registerSchemes();
    // The signature editor's schemes, under the same rule.
    tarnwick::SignatureSchemes::registerSchemes();
    tarnwick::TWApplication application(argc, argv);
    return application.run([](tarnwick::AppDelegate::Setup &setup) {
        setup.checkDefaultMailClient = true;
        tarnwick::assembleProgram(setup);
    });
}
