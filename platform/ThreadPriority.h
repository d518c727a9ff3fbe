#pragma once

#include <QString>

#include <functional>
#include <thread>

namespace tarnwick::platform {

// How the calling thread shares the processor with the program's other threads.
enum class ThreadRole {
    // The default: as much as any thread.
    Interactive,
    // Work no one is looking at (a sync's storing and writing): the main thread, and every
    // other interactive thread, takes the processor first whenever it wants it.
    Background,
};

// Gives the calling thread its role and a name that tools (top, perf, gdb) show; the name
// is cut to the 15 bytes the system keeps. A background thread cannot become interactive
// again, and the threads it starts itself would inherit its role: start them with
// startThread().
void setCurrentThreadRole(ThreadRole role, const QString &name = {});

// Starts an interactive thread running `body`, whatever the caller's role.
std::thread startThread(std::function<void()> body);

} // namespace tarnwick::platform
