#pragma once

#include <QColor>
#include <QString>

#include <optional>

namespace tarnwick {

// The two readers of the hexadecimal colour texts in which every fixed colour of the
// interface is written. Pure functions; any thread.
class HexColor final {
public:
    HexColor() = delete;

    // Lenient: the text as one unsigned 32-bit hex number (leading white space skipped, an
    // optional "0x", digits up to the first other character), bits 16-23 red, 8-15 green,
    // 0-7 blue. A null text, or one where no digit is read ("#a02121"), gives opaque black.
    static QColor colorWithHexColorString(const QString &text);

    // Strict: one optional leading "#", then exactly six or three hex digits ("abc" is
    // "aabbcc"); anything else gives no colour.
    static std::optional<QColor> initWithHexString(const QString &text, float alpha = 1.0f);
};

} // namespace tarnwick
