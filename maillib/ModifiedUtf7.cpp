/*
 * Converts mailbox names between Unicode text and modified UTF-7, one UTF-16 code unit at a time.
 * Encoding copies printable ASCII and gathers each stretch of other units into a run, which is
 * written as one base64 shift. Decoding walks the text the other way and accepts only the minimal
 * form: one shift per stretch, nothing in it that could stand directly, zero padding. Both
 * directions share the alphabet and the test for direct characters, so a change to either alters
 * both.
 */
#include "ModifiedUtf7.h"

#include <array>
#include <cstdint>

namespace tarnwick::maillib {

namespace {

// RFC 3501 5.1.3: base64 with "," in place of "/" and no padding.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

// Inverts the alphabet: the index is an ASCII code, the value its six bits, or -1 for a character
// that is not base64. Callers must keep the index below 128.
constexpr std::array<int8_t, 128> makeDecodeTable()
{
    std::array<int8_t, 128> table{};
    for (auto &entry : table)
        entry = -1;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    return table;
}

constexpr auto kDecodeTable = makeDecodeTable();

bool isDirect(char16_t unit)
{
    return unit >= 0x20 && unit <= 0x7e;
}

// Writes the run as 16-bit units, high bits first, cut into six-bit digits. For U+00E9 the digits
// are 0, 14 and the last four bits 1001 padded to 36, giving "&AOk-".
void appendShifted(QString &out, const std::u16string &run)
{
    out += QLatin1Char('&');
    uint32_t bits = 0;
    int bitCount = 0;
    for (char16_t unit : run) {
        bits = (bits << 16) | unit;
        bitCount += 16;
        while (bitCount >= 6) {
            bitCount -= 6;
            out += QLatin1Char(kAlphabet[(bits >> bitCount) & 0x3f]);
        }
        // Drops the bits already written. At most four stay, so the next unit makes 20 and the
        // 32-bit buffer cannot overflow.
        bits &= (1u << bitCount) - 1;
    }
    // Fills the last digit with zero bits on the right; the decoder rejects any other padding.
    if (bitCount > 0)
        out += QLatin1Char(kAlphabet[(bits << (6 - bitCount)) & 0x3f]);
    out += QLatin1Char('-');
}

// Decodes the base64 between "&" and "-" into UTF-16 code units and checks them.
bool decodeShift(QStringView base64, QString &out)
{
    if (base64.isEmpty())
        return false;
    uint32_t bits = 0;
    int bitCount = 0;
    std::u16string units;
    units.reserve(base64.size() * 6 / 16);
    for (QChar c : base64) {
        const char16_t u = c.unicode();
        const int value = u < 128 ? kDecodeTable[u] : -1;
        if (value < 0)
            return false;
        bits = (bits << 6) | static_cast<uint32_t>(value);
        bitCount += 6;
        // "AOk" brings 18 bits: the top 16 become U+00E9 and two zero bits remain as padding.
        if (bitCount >= 16) {
            bitCount -= 16;
            units.push_back(static_cast<char16_t>((bits >> bitCount) & 0xffff));
            bits &= (1u << bitCount) - 1;
        }
    }
    // Whatever is left must be padding: fewer than six bits, all zero. More left over means
    // an odd byte or a superfluous character.
    if (bitCount >= 6 || bits != 0)
        return false;

    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        // A printable character inside a shift would give one name two encodings.
        if (isDirect(unit))
            return false;
        // Pairs are stepped over whole below, so a low surrogate met here has no high one before
        // it.
        if (QChar::isLowSurrogate(unit))
            return false;
        if (QChar::isHighSurrogate(unit)) {
            if (i + 1 >= units.size() || !QChar::isLowSurrogate(units[i + 1]))
                return false;
            ++i;
        }
    }
    out += QStringView(units.data(), static_cast<qsizetype>(units.size()));
    return true;
}

} // namespace

QString encodeModifiedUtf7(const QString &text)
{
    QString out;
    out.reserve(text.size());
    std::u16string run;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        char16_t unit = text.at(i).unicode();
        if (isDirect(unit)) {
            // The pending shift must be written before the direct character to keep the text in
            // order.
            if (!run.empty()) {
                appendShifted(out, run);
                run.clear();
            }
            // "&" opens a shift, so a literal one is written as an empty shift.
            if (unit == u'&')
                out += QLatin1String("&-");
            else
                out += QChar(unit);
            continue;
        }
        if (QChar::isHighSurrogate(unit) && i + 1 < size && text.at(i + 1).isLowSurrogate()) {
            run.push_back(unit);
            run.push_back(text.at(++i).unicode());
            continue;
        }
        if (QChar::isSurrogate(unit))
            unit = QChar::ReplacementCharacter;
        run.push_back(unit);
    }
    // Text that ends in a non-ASCII character still has its run pending.
    if (!run.empty())
        appendShifted(out, run);
    return out;
}

std::optional<QString> decodeModifiedUtf7(const QString &encoded)
{
    QString out;
    out.reserve(encoded.size());
    const qsizetype size = encoded.size();
    bool previousWasShift = false;
    for (qsizetype i = 0; i < size;) {
        const char16_t unit = encoded.at(i).unicode();
        if (!isDirect(unit))
            return std::nullopt;
        if (unit != u'&') {
            out += QChar(unit);
            previousWasShift = false;
            ++i;
            continue;
        }
        // "-" is not in the base64 alphabet, so the first one found ends the shift.
        const qsizetype end = encoded.indexOf(QLatin1Char('-'), i + 1);
        if (end < 0)
            return std::nullopt;
        if (end == i + 1) {
            out += QLatin1Char('&');
            previousWasShift = false;
        } else {
            // Two shifts back to back would be one longer shift in the minimal form.
            if (previousWasShift)
                return std::nullopt;
            if (!decodeShift(QStringView(encoded).sliced(i + 1, end - i - 1), out))
                return std::nullopt;
            previousWasShift = true;
        }
        i = end + 1;
    }
    return out;
}

} // namespace tarnwick::maillib
