#pragma once

#include <QByteArray>
#include <QString>

namespace tarnwick::platform {

// The stored form of long texts (their UTF-8, or the frame compressedText attributes keep),
// made ahead on the thread that made the text, and taken by the file writer when it writes
// that same text: a first sync's bodies were converted and compressed on the writer's one
// thread, which the rest of the sync then waited for. A text is known by its string data,
// which an entry holds and so keeps unchanged; any thread. Entries the writer never takes (a
// text replaced before it was written) go, oldest first, once the entries pass a bound.
class PreparedTexts final {
public:
    // Texts shorter than this are bound as they are: preparing them would cost more.
    static constexpr qsizetype kShortestPrepared = 1366; // its UTF-8 may reach the frame size

    // Makes the stored form of `text` for an attribute stored compressed, on this thread.
    static void prepare(const QString &text);
    // The stored form prepared for this string data, removed from the entries; a null array
    // when there is none (never prepared, taken already, or dropped for room).
    static QByteArray take(const QString &text);
    // How many bytes the entries hold; for tests.
    static qsizetype heldBytes();
};

} // namespace tarnwick::platform
