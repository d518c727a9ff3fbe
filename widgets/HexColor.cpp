/*
 * Turns hexadecimal text into colours in two independent ways that share only hexDigit. The
 * lenient reader takes whatever number scanHex finds and can't fail, while the strict one checks
 * the length and every character before computing anything and returns no colour on a mismatch.
 */
#include "widgets/HexColor.h"

#include <limits>

namespace tarnwick {

namespace {

// Gives 0 to 15, or -1 for anything but an ASCII hex digit; both readers rely on the -1.
int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// The scanner this mirrors saturates on overflow instead of wrapping.
quint32 scanHex(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    // The prefix is skipped only when something follows it; a bare "0x" is read as the digit 0 and
    // stops at the x.
    if (i + 2 < text.size() && text.at(i) == u'0' &&
        (text.at(i + 1) == u'x' || text.at(i + 1) == u'X'))
        i += 2;
    quint64 value = 0;
    for (; i < text.size(); ++i) {
        const int digit = hexDigit(text.at(i));
        if (digit < 0)
            break;
        // value is at most 0xffffffff before this step, so the 64-bit product can't overflow
        // before the check.
        value = value * 16 + quint64(digit);
        if (value > std::numeric_limits<quint32>::max())
            return std::numeric_limits<quint32>::max();
    }
    return quint32(value);
}

} // namespace

QColor HexColor::colorWithHexColorString(const QString &text)
{
    const quint32 value = scanHex(text);
    // Bits 24 to 31 are ignored: "ff336699" gives the same colour as "336699".
    return QColor::fromRgb(int((value >> 16) & 0xff), int((value >> 8) & 0xff), int(value & 0xff));
}

std::optional<QColor> HexColor::initWithHexString(const QString &text, float alpha)
{
    QString digits = text.startsWith(u'#') ? text.mid(1) : text;
    if (digits.size() != 6 && digits.size() != 3)
        return std::nullopt;
    for (const QChar c : digits)
        if (hexDigit(c) < 0)
            return std::nullopt;
    if (digits.size() == 3)
        digits = QString(digits[0]) + digits[0] + digits[1] + digits[1] + digits[2] + digits[2];
    const auto component = [&](int at) {
        return hexDigit(digits.at(at)) * 16 + hexDigit(digits.at(at + 1));
    };
    QColor color = QColor::fromRgb(component(0), component(2), component(4));
    color.setAlphaF(alpha);
    return color;
}

} // namespace tarnwick
