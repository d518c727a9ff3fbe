#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tarnwick::platform::textcompression {

// UTF-8 from this size on is stored compressed in the attributes that allow it. Shorter
// texts gain too little to pay for the work on every read.
constexpr qsizetype kSmallestCompressed = 4096;

// Replaces `utf8` by one zstd frame holding it when it is long enough to be stored compressed,
// stored as a blob where the attribute's column otherwise holds text; leaves it as it is
// otherwise. Fast rather than small: it runs on the way into the file, on its writer's path.
void compressIfLong(QByteArray &utf8);

// Whether a stored blob is a frame `compressIfLong` made.
bool isCompressed(const QByteArray &stored);

// The text of such a frame; nothing when the frame is damaged.
std::optional<QString> decompress(const QByteArray &frame);

} // namespace tarnwick::platform::textcompression
