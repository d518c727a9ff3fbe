#include "maillib/mime/Charset.h"

#include "maillib/mime/GMimeRuntime.h"

#include <QLatin1StringView>
#include <QStringDecoder>

#include <cerrno>
#include <memory>
#include <optional>
#include <uchardet/uchardet.h>
#include <vector>

namespace tarnwick::maillib {

namespace {

bool isAscii(const QByteArray &bytes)
{
    return QtPrivate::isAscii(QLatin1StringView(bytes));
}

std::optional<QString> decodeUtf8Strict(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Windows-1252 for 0x80-0x9F; the five unassigned bytes keep their Latin-1 meaning.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

QString decodeWindows1252(const QByteArray &bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    QChar *out = text.data();
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        *out++ = QChar(b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : char16_t(b));
    }
    return text;
}

QByteArray normalizedName(const QByteArray &charset)
{
    return charset.trimmed().toLower();
}

bool isUtf8Name(const QByteArray &name)
{
    return name == "utf-8" || name == "utf8";
}

bool isAsciiName(const QByteArray &name)
{
    return name == "us-ascii" || name == "ascii" || name == "ansi_x3.4-1968" || name == "646";
}

bool isLatin1Name(const QByteArray &name)
{
    return name == "iso-8859-1" || name == "iso8859-1" || name == "latin1" ||
           name == "windows-1252" || name == "cp1252" || name == "iso_8859-1";
}

// Converters to UTF-8 by charset, kept open on each thread. Closing the last converter of a
// charset unloads its conversion module, and loading it again for the next message costs
// more than the conversion (the unmapping stops every core); a converter kept open also keeps
// the module loaded for GMime's own header decoding.
class Converters {
public:
    Converters() = default;
    Converters(const Converters &) = delete;
    Converters &operator=(const Converters &) = delete;
    ~Converters()
    {
        for (const Entry &entry : m_open)
            g_mime_iconv_close(entry.cd);
    }

    // A converter in its initial state, or (iconv_t)-1 when the charset is unknown.
    iconv_t take(const QByteArray &charset)
    {
        for (Entry &entry : m_open) {
            if (entry.charset == charset && !entry.busy) {
                iconv(entry.cd, nullptr, nullptr, nullptr, nullptr);
                entry.busy = true;
                return entry.cd;
            }
        }
        iconv_t cd = g_mime_iconv_open("UTF-8", charset.constData());
        if (cd != reinterpret_cast<iconv_t>(-1) && m_open.size() < kKept)
            m_open.push_back({charset, cd, true});
        return cd;
    }

    void give(iconv_t cd)
    {
        for (Entry &entry : m_open) {
            if (entry.cd == cd) {
                entry.busy = false;
                return;
            }
        }
        g_mime_iconv_close(cd);
    }

private:
    // Mail names a few dozen charsets at most; past these a converter is closed after use.
    static constexpr std::size_t kKept = 48;
    struct Entry {
        QByteArray charset;
        iconv_t cd;
        bool busy;
    };
    std::vector<Entry> m_open;
};

// iconv to UTF-8; an invalid byte becomes U+FFFD and decoding goes on after it. Null when
// iconv does not know the charset.
std::optional<QString> decodeWithIconv(const QByteArray &bytes, const QByteArray &charset)
{
    gmime::ensureInitialized();
    thread_local Converters converters;
    iconv_t cd = converters.take(charset);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;

    QByteArray out;
    out.reserve(bytes.size() * 2 + 16);
    char buffer[4096];
    char *in = const_cast<char *>(bytes.constData());
    size_t inLeft = bytes.size();
    while (inLeft > 0) {
        char *outPtr = buffer;
        size_t outLeft = sizeof buffer;
        const size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, outPtr - buffer);
        if (rc != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG)
            continue;
        out.append("\xEF\xBF\xBD"); // U+FFFD for the bad byte (EILSEQ) or a cut-off sequence
        if (errno == EINVAL) {
            inLeft = 0;
            break;
        }
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    char *outPtr = buffer;
    size_t outLeft = sizeof buffer;
    iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer, outPtr - buffer);
    converters.give(cd);
    return QString::fromUtf8(out);
}

QString decodeUndeclared(const QByteArray &bytes)
{
    if (isAscii(bytes))
        return QString::fromLatin1(bytes);
    if (auto utf8 = decodeUtf8Strict(bytes))
        return *utf8;
    const QByteArray guess = normalizedName(guessCharset(bytes));
    if (!guess.isEmpty() && !isAsciiName(guess) && !isUtf8Name(guess) && !isLatin1Name(guess)) {
        if (auto text = decodeWithIconv(bytes, guess))
            return *text;
    }
    return decodeWindows1252(bytes);
}

struct UchardetDeleter {
    void operator()(uchardet_t d) const { uchardet_delete(d); }
};

} // namespace

QByteArray guessCharset(const QByteArray &bytes)
{
    // One detector per thread, reset for each guess: a new one builds its few dozen probers
    // again, one allocation each, and parse workers on many threads then queue on the
    // allocator's locks.
    thread_local std::unique_ptr<std::remove_pointer_t<uchardet_t>, UchardetDeleter> detector(
        uchardet_new());
    if (!detector)
        return {};
    uchardet_reset(detector.get());
    if (uchardet_handle_data(detector.get(), bytes.constData(), bytes.size()) != 0)
        return {};
    uchardet_data_end(detector.get());
    const char *name = uchardet_get_charset(detector.get());
    return name ? QByteArray(name) : QByteArray();
}

QString decodeText(const QByteArray &bytes, const QByteArray &declaredCharset)
{
    const QByteArray declared = normalizedName(declaredCharset);
    if (declared.isEmpty() || isAsciiName(declared))
        return decodeUndeclared(bytes);
    if (isUtf8Name(declared)) {
        if (auto utf8 = decodeUtf8Strict(bytes))
            return *utf8;
        return decodeUndeclared(bytes);
    }
    if (isLatin1Name(declared)) {
        // Mail labelled Latin-1 is often UTF-8 in practice; Latin-1 would turn it to mojibake.
        if (!isAscii(bytes)) {
            if (auto utf8 = decodeUtf8Strict(bytes))
                return *utf8;
        }
        return decodeWindows1252(bytes);
    }
    if (auto text = decodeWithIconv(bytes, declared))
        return *text;
    return decodeUndeclared(bytes);
}

QByteArray toUtf8Bytes(const QByteArray &bytes, const QByteArray &fallbackCharset)
{
    if (isAscii(bytes) || decodeUtf8Strict(bytes))
        return bytes;
    const QByteArray fallback = normalizedName(fallbackCharset);
    // A text part labelled ASCII or UTF-8 says nothing of the header's 8-bit bytes.
    if (!fallback.isEmpty() && !isAsciiName(fallback) && !isUtf8Name(fallback))
        return decodeText(bytes, fallback).toUtf8();
    return decodeUndeclared(bytes).toUtf8();
}

} // namespace tarnwick::maillib
