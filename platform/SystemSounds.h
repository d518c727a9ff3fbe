#pragma once

#include <QString>
#include <QStringList>

namespace tarnwick::platform {

// The desktop's event sounds by name (the freedesktop sound theme's names, "bell",
// "message-new-email", ...). Looking a name up reads the theme's folders; playing goes
// through the desktop's sound server, which may be absent: then nothing plays and nothing
// fails. Main thread.
class SystemSounds final {
public:
    // The theme the names are looked up in.
    static constexpr const char *themeName = "freedesktop";

    // The folders sound themes are looked for in: $XDG_DATA_HOME, then each folder of
    // $XDG_DATA_DIRS (their defaults when unset).
    static QStringList dataDirectories();
    // The names among `candidates` that the theme holds a sound for in one of `dataDirs`
    // (under "sounds/<theme>/<subfolder>/<name>.oga", ".ogg" or ".wav"), order kept.
    static QStringList installedSounds(const QStringList &candidates,
                                       const QStringList &dataDirs = dataDirectories());
    // Starts the sound of that event name and returns; false when it could not start.
    static bool play(const QString &eventName);

    SystemSounds() = delete;
};

} // namespace tarnwick::platform
