#pragma once

#include <QString>

#include <optional>

namespace tarnwick {

// Decides whether a stored attachment may be handed to the desktop to open. Mail is hostile:
// a file is refused when its name or its content says it is a program, a script, a launcher
// (.desktop) or an installer, whatever its extension claims, and when it does not lie inside
// the attachments folder (after following links). Saving such a file stays possible. Pure;
// any thread.
class AttachmentSafety final {
public:
    // Why the file may not be opened, or none when it may.
    static std::optional<QString> refusalToOpen(const QString &path,
                                                const QString &attachmentsFolder);
    // The same for a file the user picked from their own disk (a compose attachment): it
    // may lie anywhere, and is still refused when it runs.
    static std::optional<QString> refusalToOpenOwnFile(const QString &path);
    // The file's real path (links followed) when it is a file inside the attachments folder,
    // else empty: what may be saved or dragged out of the store.
    static QString storedFile(const QString &path, const QString &attachmentsFolder);
    // Whether the name or the content marks the file as something that runs.
    static bool looksRunnable(const QString &path);

    AttachmentSafety() = delete;
};

} // namespace tarnwick
