#pragma once

#include "platform/objectstore/TextCompression.h"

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
    // Shorter texts are bound as they are, their UTF-8 too short to be compressed: preparing
    // them would cost more than the writer's conversion.
    static constexpr qsizetype kShortestPrepared = (textcompression::kSmallestCompressed + 2) / 3;

    // Makes the stored form of `text` for an attribute stored compressed, on this thread.
    static void prepare(const QString &text);
    // The stored form prepared for this string data, removed from the entries; a null array
    // when there is none (never prepared, taken already, or dropped for room).
    static QByteArray take(const QString &text);
    // How many bytes the entries hold; for tests.
    static qsizetype heldBytes();
};

} // namespace tarnwick::platform
