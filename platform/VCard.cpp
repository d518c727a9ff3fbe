/*
 * Parses vCard text into VCard records and writes one person as a vCard. Reading goes through
 * fixed stages: unfoldedLines() joins physical lines, parseLine() cuts each into name, parameters
 * and raw value, and apply() decodes the value and stores it in the open card. Values stay bytes
 * until rawText(), because the character set is known only from the parameters, and escapes are
 * undone last, after splitting. write() runs the other way: text is escaped first and the finished
 * line is folded after that.
 */
#include "platform/VCard.h"

#include <QStringDecoder>

#include <optional>

namespace tarnwick::platform {

namespace {

struct ContentLine {
    QByteArray name; // upper-cased, without its group prefix
    // Parameter names upper-cased; a 2.1 bare value ("JPEG", "BASE64") is kept under TYPE,
    // or under ENCODING when it names one.
    QList<std::pair<QByteArray, QByteArray>> parameters;
    QByteArray value;

    // Returns the first match, so later repeats of a parameter are ignored. Keys must be given in
    // upper case, as parseLine() stores them; an absent parameter and an empty one look the same.
    QByteArray parameter(const QByteArray &key) const
    {
        for (const auto &[k, v] : parameters) {
            if (k == key)
                return v;
        }
        return {};
    }
};

bool isEncodingName(const QByteArray &upper)
{
    return upper == "BASE64" || upper == "B" || upper == "QUOTED-PRINTABLE" || upper == "8BIT" ||
           upper == "7BIT";
}

// RFC 6350 3.3: everything up to the first colon outside double quotes names the property
// and its parameters.
std::optional<ContentLine> parseLine(const QByteArray &line)
{
    bool quoted = false;
    qsizetype colon = -1;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"')
            quoted = !quoted;
        else if (c == ':' && !quoted) {
            colon = i;
            break;
        }
    }
    if (colon <= 0)
        return std::nullopt;

    QList<QByteArray> fields;
    QByteArray field;
    quoted = false;
    for (qsizetype i = 0; i < colon; ++i) {
        const char c = line[i];
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (c == ';' && !quoted) {
            fields.append(field);
            field.clear();
            continue;
        }
        field.append(c);
    }
    // The last field has no ';' after it. This append also ensures that fields is never empty,
    // which takeFirst() below requires.
    fields.append(field);

    ContentLine parsed;
    QByteArray name = fields.takeFirst().trimmed().toUpper();
    // Drops a group prefix: "item1.EMAIL" becomes EMAIL, so apply() can compare plain names.
    const qsizetype dot = name.lastIndexOf('.');
    if (dot >= 0)
        name = name.mid(dot + 1);
    if (name.isEmpty())
        return std::nullopt;
    parsed.name = name;
    for (const QByteArray &parameter : fields) {
        const qsizetype equals = parameter.indexOf('=');
        if (equals < 0) {
            const QByteArray bare = parameter.trimmed().toUpper();
            parsed.parameters.append(
                {isEncodingName(bare) ? QByteArray("ENCODING") : QByteArray("TYPE"), bare});
        } else {
            parsed.parameters.append(
                {parameter.left(equals).trimmed().toUpper(), parameter.mid(equals + 1).trimmed()});
        }
    }
    parsed.value = line.mid(colon + 1);
    return parsed;
}

bool isQuotedPrintable(const QByteArray &line)
{
    // Only the property part counts, so a value that mentions the word is not mistaken.
    const qsizetype colon = line.indexOf(':');
    return colon > 0 && line.left(colon).toUpper().contains("QUOTED-PRINTABLE");
}

// RFC 6350 3.2: a line break followed by a space or tab continues the line. vCard 2.1
// quoted-printable values instead continue after a soft break ("=" at the line's end).
QList<QByteArray> unfoldedLines(const QByteArray &text)
{
    QList<QByteArray> lines;
    bool softBreak = false;
    for (QByteArray physical : text.split('\n')) {
        if (physical.endsWith('\r'))
            physical.chop(1);
        if (!lines.isEmpty() && softBreak) {
            // Soft breaks are tested before the folding rule and the next line is appended whole:
            // here a leading space belongs to the text, where unfolding would remove it. The '='
            // is only the break mark and goes first.
            lines.last().chop(1);
            lines.last().append(physical);
        } else if (!lines.isEmpty() && !physical.isEmpty() &&
                   (physical[0] == ' ' || physical[0] == '\t')) {
            lines.last().append(physical.mid(1));
        } else {
            lines.append(physical);
        }
        // Judged on the joined line, which still starts with its property part, so a value can
        // continue over several soft breaks. Base64 padding at a line's end is not taken for one
        // unless the property part names quoted-printable.
        softBreak = lines.last().endsWith('=') && isQuotedPrintable(lines.last());
    }
    return lines;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

QByteArray quotedPrintableDecoded(const QByteArray &value)
{
    QByteArray decoded;
    decoded.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // "=C3" becomes 12 * 16 + 3 = 195. The bounds test keeps both digits inside the value; an
        // '=' without two hex digits after it is copied as it is.
        if (c == '=' && i + 2 < value.size() && hexValue(value[i + 1]) >= 0 &&
            hexValue(value[i + 2]) >= 0) {
            decoded.append(char(hexValue(value[i + 1]) * 16 + hexValue(value[i + 2])));
            i += 2;
        } else {
            decoded.append(c);
        }
    }
    return decoded;
}

// The value's bytes as text: quoted-printable undone, in the declared character set (2.1)
// or UTF-8; undecodable bytes become replacement characters.
QString rawText(const ContentLine &line)
{
    QByteArray bytes = line.value;
    if (line.parameter("ENCODING").toUpper() == "QUOTED-PRINTABLE")
        bytes = quotedPrintableDecoded(bytes);
    const QByteArray charset = line.parameter("CHARSET");
    // An unknown character set falls through to UTF-8 and the value is not lost. Decoding has to
    // follow the quoted-printable step, which yields bytes in the declared set, not characters.
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid())
            return decoder.decode(bytes);
    }
    return QString::fromUtf8(bytes);
}

// RFC 6350 3.4: "\\", "\n", "\,", "\;" (and the "\:" some writers add).
QString unescaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // Takes the pair in one step, so an escaped backslash followed by n gives a backslash and
        // an n, not a line break. A backslash at the very end has no partner and is kept.
        if (c == QLatin1Char('\\') && i + 1 < text.size()) {
            const QChar next = text[++i];
            out.append(next == QLatin1Char('n') || next == QLatin1Char('N') ? QChar(u'\n') : next);
        } else {
            out.append(c);
        }
    }
    return out;
}

// Splits at separators that are not escaped; the fields keep their escapes.
QStringList splitUnescaped(const QString &text, QChar separator)
{
    QStringList fields;
    QString field;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // Copies an escape as a pair, so a separator behind a backslash never splits. Keeping the
        // backslash lets apply() split N twice, at ';' and then at ',', before unescaped() runs.
        if (c == QLatin1Char('\\') && i + 1 < text.size()) {
            field.append(c);
            field.append(text[++i]);
        } else if (c == separator) {
            fields.append(field);
            field.clear();
        } else {
            field.append(c);
        }
    }
    fields.append(field);
    return fields;
}

QByteArray base64Decoded(QByteArray data)
{
    data.removeIf([](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
    // The URL-safe alphabet is tried only when the standard one fails. Both attempts are strict,
    // so damaged data gives an empty array, which apply() treats as no photo.
    auto decoded = QByteArray::fromBase64Encoding(data, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        decoded = QByteArray::fromBase64Encoding(data, QByteArray::Base64UrlEncoding |
                                                           QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

// RFC 2397: data:[<media type>][;base64],<data>.
QByteArray dataUriDecoded(const QByteArray &uri)
{
    const qsizetype comma = uri.indexOf(',');
    if (comma < 0)
        return {};
    const QByteArray header = uri.left(comma).toLower();
    const QByteArray payload = uri.mid(comma + 1);
    if (header.endsWith(";base64"))
        return base64Decoded(payload);
    return QByteArray::fromPercentEncoding(payload);
}

// Works on the raw value without unescaping, and write() puts its data URI down unescaped to
// match. An empty result stands for no picture.
QByteArray photo(const ContentLine &line)
{
    const QByteArray encoding = line.parameter("ENCODING").toUpper();
    if (encoding == "B" || encoding == "BASE64")
        return base64Decoded(line.value);
    const QByteArray value = line.value.trimmed();
    if (value.left(5).toLower() == "data:")
        return dataUriDecoded(value.mid(5));
    // A reference to a file or web address: following it could read anything the user can,
    // or reach out to the network, on a card's say-so.
    return {};
}

void apply(VCard &card, const ContentLine &line)
{
    const QByteArray &name = line.name;
    if (name == "FN") {
        card.formattedName = unescaped(rawText(line)).trimmed();
    } else if (name == "N") {
        const QStringList parts = splitUnescaped(rawText(line), QLatin1Char(';'));
        // value(i) gives an empty text for a component that is missing. "Doe;Jane,Ann" yields the
        // family name "Doe" and the given name "Jane Ann".
        auto component = [&](int i) {
            // Several values of one component are separated by commas.
            QStringList values = splitUnescaped(parts.value(i), QLatin1Char(','));
            for (QString &value : values)
                value = unescaped(value).trimmed();
            values.removeAll(QString());
            return values.join(QLatin1Char(' '));
        };
        card.familyName = component(0);
        card.givenName = component(1);
    } else if (name == "EMAIL") {
        QString address = unescaped(rawText(line)).trimmed();
        if (address.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive))
            address = address.mid(7).trimmed();
        if (!address.isEmpty())
            card.emails.append(address);
    } else if (name == "PHOTO") {
        // The first picture that decodes wins: one that came out empty leaves the field free for a
        // later PHOTO line.
        if (card.photo.isEmpty())
            card.photo = photo(line);
    } else if (name == "CATEGORIES") {
        for (const QString &field : splitUnescaped(rawText(line), QLatin1Char(','))) {
            const QString category = unescaped(field).trimmed();
            if (!category.isEmpty() && !card.categories.contains(category))
                card.categories.append(category);
        }
    } else if (name == "KIND" || name == "X-ADDRESSBOOKSERVER-KIND") {
        card.isGroup = unescaped(rawText(line))
                           .trimmed()
                           .compare(QLatin1String("group"), Qt::CaseInsensitive) == 0;
    } else if (name == "MEMBER" || name == "X-ADDRESSBOOKSERVER-MEMBER") {
        const QString member = unescaped(rawText(line)).trimmed();
        if (!member.isEmpty())
            card.members.append(member);
    } else if (name == "UID") {
        card.uid = unescaped(rawText(line)).trimmed();
    }
}

QString escaped(QString text)
{
    // The backslash goes first, or the ones added by the later replacements would be doubled. The
    // pair \r\n goes before its single characters, or one line break would become two.
    text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    text.replace(QLatin1String("\r\n"), QLatin1String("\\n"));
    text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    text.replace(QLatin1Char('\r'), QLatin1String("\\n"));
    text.replace(QLatin1Char(','), QLatin1String("\\,"));
    text.replace(QLatin1Char(';'), QLatin1String("\\;"));
    return text;
}

// RFC 6350 3.2: lines longer than 75 octets are folded, never inside a UTF-8 sequence.
void appendFolded(QByteArray &out, const QByteArray &line)
{
    qsizetype start = 0;
    qsizetype limit = 75;
    // A 160-byte ASCII line comes out as pieces of 75, 74 and 11 bytes, the last two each behind a
    // space that unfoldedLines() removes again.
    while (line.size() - start > limit) {
        qsizetype cut = start + limit;
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves back to the
        // character's first byte. Stopping at start + 1 guarantees at least one byte per round, so
        // the loop ends even on bytes that are not UTF-8.
        while (cut > start + 1 && (uchar(line[cut]) & 0xC0) == 0x80)
            --cut;
        out.append(line.mid(start, cut - start));
        out.append("\r\n ");
        start = cut;
        limit = 74; // the continuation's leading space counts
    }
    out.append(line.mid(start));
    out.append("\r\n");
}

QByteArray mediaType(const QByteArray &image)
{
    if (image.startsWith("\x89PNG"))
        return "image/png";
    if (image.startsWith("\xFF\xD8"))
        return "image/jpeg";
    if (image.startsWith("GIF8"))
        return "image/gif";
    return "application/octet-stream";
}

} // namespace

QList<VCard> VCardReader::read(const QByteArray &text)
{
    QList<VCard> cards;
    std::optional<VCard> current;
    int depth = 0;
    for (const QByteArray &raw : unfoldedLines(text)) {
        const std::optional<ContentLine> line = parseLine(raw);
        if (!line)
            continue;
        if (line->name == "BEGIN" && line->value.trimmed().toUpper() == "VCARD") {
            // Only the outermost BEGIN opens a card. For BEGIN, BEGIN, END, END the depth runs 1,
            // 2, 1, 0 and one card results; properties met at depth 2 are not applied.
            if (++depth == 1)
                current.emplace();
            continue;
        }
        if (line->name == "END" && line->value.trimmed().toUpper() == "VCARD") {
            // The depth > 0 test lets a stray END pass without driving the count negative, which
            // would keep the next BEGIN from opening its card. A card whose END never comes is not
            // returned.
            if (depth > 0 && --depth == 0 && current) {
                cards.append(std::move(*current));
                current.reset();
            }
            continue;
        }
        if (depth == 1 && current)
            apply(*current, *line);
    }
    return cards;
}

QByteArray VCardReader::write(const QString &uid, const QString &givenName,
                              const QString &familyName, const QStringList &emails,
                              const QByteArray &photo)
{
    QString formatted = givenName;
    if (!givenName.isEmpty() && !familyName.isEmpty())
        formatted += QLatin1Char(' ');
    formatted += familyName;
    // With no name at all, the first address stands in as the display name; with no address
    // either, FN is written empty.
    if (formatted.isEmpty())
        formatted = emails.value(0);

    QByteArray out;
    appendFolded(out, "BEGIN:VCARD");
    appendFolded(out, "VERSION:4.0");
    appendFolded(out, "UID:" + escaped(uid).toUtf8());
    appendFolded(out, "FN:" + escaped(formatted).toUtf8());
    // Family name first, since apply() reads it as component 0 and the given name as component 1.
    // The ';' between them is added after escaping so that it stays a separator.
    appendFolded(out,
                 "N:" + escaped(familyName).toUtf8() + ';' + escaped(givenName).toUtf8() + ";;;");
    for (const QString &email : emails) {
        if (!email.trimmed().isEmpty())
            appendFolded(out, "EMAIL:" + escaped(email.trimmed()).toUtf8());
    }
    if (!photo.isEmpty())
        appendFolded(out, "PHOTO:data:" + mediaType(photo) + ";base64," + photo.toBase64());
    appendFolded(out, "END:VCARD");
    return out;
}

} // namespace tarnwick::platform
