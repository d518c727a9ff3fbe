#pragma once

#include <QString>

namespace tarnwick::platform {

// The application's identifier ("org.tarnwick.Tarnwick"), fixed at build time.
QString applicationIdentifier();

// Where the application keeps its store, logs and files: the user's data folder
// ($XDG_DATA_HOME, else ~/.local/share) plus the application identifier. Computed on every
// call and never created here; empty when the platform knows no data folder for the user.
QString applicationFilesDirectory();

} // namespace tarnwick::platform
