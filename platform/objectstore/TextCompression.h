#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tarnwick::platform::textcompression {

// UTF-8 from this size on is stored compressed in the attributes that allow it. Shorter
// texts gain too little to pay for the work on every read.
constexpr qsizetype kSmallestCompressed = 4096;

// One zstd frame holding `utf8`, stored as a blob where the attribute's column otherwise holds
// text. Fast rather than small: compressed on the way into the file, on its writer's path.
QByteArray compress(const char *utf8, qsizetype size);

// Whether a stored blob is a frame `compress` made.
bool isCompressed(const QByteArray &stored);

// The text of such a frame; nothing when the frame is damaged.
std::optional<QString> decompress(const QByteArray &frame);

} // namespace tarnwick::platform::textcompression
