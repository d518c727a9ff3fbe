#include "maillib/mime/HeaderLimits.h"

#include <algorithm>

namespace tarnwick::maillib {

QByteArray rawHeaderPrefix(const char *raw, qsizetype length, bool *cut)
{
    if (length <= kMaxRawHeaderFieldBytes) {
        *cut = false;
        return QByteArray::fromRawData(raw, length);
    }
    *cut = true;
    qsizetype end = kMaxRawHeaderFieldBytes;
    // An encoded word is at most 75 characters (RFC 2047 2); loose senders write longer ones,
    // so a space is looked for a little further back than that.
    for (qsizetype i = end; i > kMaxRawHeaderFieldBytes - 1024; --i) {
        if (raw[i] == ' ' || raw[i] == '\t' || raw[i] == '\n' || raw[i] == '\r')
            return QByteArray::fromRawData(raw, i);
    }
    // Not inside a UTF-8 sequence: a part of one would make the whole value read as invalid.
    for (int back = 0; back < 3 && (static_cast<unsigned char>(raw[end]) & 0xC0) == 0x80; ++back)
        --end;
    return QByteArray::fromRawData(raw, end);
}

QString boundedHeaderText(QString text, bool wasCut)
{
    if (!wasCut && text.size() <= kMaxHeaderFieldLength)
        return text;
    qsizetype keep = std::min(text.size(), kMaxHeaderFieldLength - 1);
    if (keep > 0 && keep < text.size() && text.at(keep - 1).isHighSurrogate() &&
        text.at(keep).isLowSurrogate())
        --keep;
    text.truncate(keep);
    while (!text.isEmpty() && text.back().isSpace())
        text.chop(1);
    text.append(QChar(kHeaderCutMark));
    return text;
}

} // namespace tarnwick::maillib
