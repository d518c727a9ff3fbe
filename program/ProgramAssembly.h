#pragma once

#include "app/AppDelegate.h"

namespace tarnwick {

// The program's object graph: every window that exists so far in place of the shell's
// stand-in, wired to its neighbours. The program and the tests that drive the whole
// application build it through this one function, so what they drive is what users run.
// Leaves the engine, the CA file and the desktop questions to the caller; settings are
// `setup.defaults` when set, else the shared ones. Main thread, before the shell is made.
void assembleProgram(AppDelegate::Setup &setup);

// What the web engine accepts only before the application object exists: shared GL contexts
// (the Support window's web view) and the schemes of the reader, the compose page, the
// signature editor and the Vantry column. The program and the tests that start the whole
// application call it first.
void prepareWebEngine();

} // namespace tarnwick
