#pragma once

#include <QString>

#include <functional>
#include <thread>

namespace tarnwick::platform {

// How the calling thread shares the processor with the program's other threads.
enum class ThreadRole {
    // The default: as much as any thread.
    Interactive,
    // The thread that paints and answers input (the main thread): it asks for short turns on
    // the processor, which the scheduler pays back by giving it one soon after it wakes
    // rather than once the program that holds the processor has used its turn up.
    UserInteractive,
    // Work no one is looking at (a sync's storing and writing): the main thread, and every
    // other interactive thread, takes the processor first whenever it wants it.
    Background,
};

// Gives the calling thread its role and a name that tools (top, perf, gdb) show; the name
// is cut to the 15 bytes the system keeps. A new thread takes its starter's role until it
// sets its own. A background thread cannot become interactive again, nor start interactive
// threads itself: start them with startThread().
void setCurrentThreadRole(ThreadRole role, const QString &name = {});

// Starts an interactive thread running `body`, whatever the caller's role.
std::thread startThread(std::function<void()> body);

} // namespace tarnwick::platform
