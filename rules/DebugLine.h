#pragma once

#include <QString>

namespace tarnwick {

// "File.function[line]: message": the file's last path component without its extension.
QString debugLineText(const QString &message, const char *file, const char *function, int line);
// Writes debugLineText and a line feed to standard output in one write, so lines from
// several threads never interleave. Any thread.
void logDebugLine(const QString &message, const char *file, const char *function, int line);

} // namespace tarnwick

// Logs a line that names the calling file, function and line.
#define TW_LOG_DEBUG_LINE(message) ::tarnwick::logDebugLine((message), __FILE__, __func__, __LINE__)
