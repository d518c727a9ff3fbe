/*
 * Recognises the action URLs of a reader page by their prefix, splits them into a kind and decoded
 * fields, and puts the reply or forward mark on subjects. One prefix table serves schemes(),
 * isActionScheme() and parse(), so the three agree on what counts as an action. parse() works on
 * the encoded text and decodes each field after the split. Nothing here keeps state between calls.
 */
#include "reader/ActionUrl.h"

#include <cstring>

namespace tarnwick {

namespace {

struct Prefix {
    const char *text;
    ActionUrl::Kind kind;
};

// None of these begins with another, so at most one matches.
constexpr Prefix prefixes[] = {
    {"tw-app:", ActionUrl::Kind::None},
    {"tw-app-reply:", ActionUrl::Kind::Reply},
    {"tw-app-reply-all:", ActionUrl::Kind::ReplyAll},
    {"tw-app-forward:", ActionUrl::Kind::Forward},
    {"tw-app-show-original:", ActionUrl::Kind::ShowOriginal},
    {"tw-open-draft:", ActionUrl::Kind::OpenDraft},
    {"tw-delete-draft:", ActionUrl::Kind::DeleteDraft},
    {"tw-app-load-images:", ActionUrl::Kind::LoadImages},
};

std::optional<QString> decoded(const QString &piece)
{
    const QByteArray bytes = QByteArray::fromPercentEncoding(piece.toUtf8());
    QString text = QString::fromUtf8(bytes);
    // Bytes that are not UTF-8 become replacement characters, so encoding the text again gives
    // other bytes. "%FF" is one byte before and three after, and is refused.
    if (text.toUtf8() != bytes)
        return std::nullopt;
    return text;
}

} // namespace

QStringList ActionUrl::schemes()
{
    QStringList names;
    for (const Prefix &prefix : prefixes)
        names.append(QString::fromLatin1(prefix.text).chopped(1));
    return names;
}

bool ActionUrl::isActionScheme(const QUrl &url)
{
    // Asked for every request a page makes: compared in place, no list built.
    const QString scheme = url.scheme();
    for (const Prefix &prefix : prefixes) {
        const QLatin1String name(prefix.text, qsizetype(std::strlen(prefix.text)) - 1);
        if (scheme.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

std::optional<ActionUrl> ActionUrl::parse(const QUrl &url)
{
    if (!url.isValid())
        return std::nullopt;
    // Kept encoded, so a separator inside a field is still "%3A-iOS-" when the text is split.
    const QString text = url.toString(QUrl::FullyEncoded);
    for (const Prefix &prefix : prefixes) {
        const QLatin1String start(prefix.text);
        if (!text.startsWith(start, Qt::CaseInsensitive))
            continue;
        // "tw-app-reply:x:-iOS-a%20b" leaves "x" and "a%20b", so the only field is "a b". split()
        // gives at least one piece even for empty text, so removeFirst() has something to remove.
        QStringList pieces = text.mid(start.size()).split(separator);
        ActionUrl action;
        action.m_kind = prefix.kind;
        // The text between the prefix and the first separator is not a field.
        pieces.removeFirst();
        for (const QString &piece : pieces) {
            const std::optional<QString> field = decoded(piece);
            if (!field)
                return std::nullopt;
            action.m_fields.append(*field);
        }
        return action;
    }
    return std::nullopt;
}

QString ActionUrl::replySubject(const QString &subject)
{
    if (subject.isEmpty())
        return QStringLiteral("Re:");
    // The colon is part of the test: "re: lunch" stays, while "Report" becomes "Re: Report".
    if (subject.toUpper().startsWith(QLatin1String("RE:")))
        return subject;
    return QStringLiteral("Re: ") + subject;
}

QString ActionUrl::forwardSubject(const QString &subject)
{
    if (subject.isEmpty())
        return QStringLiteral("Fwd:");
    if (subject.toUpper().startsWith(QLatin1String("FWD")))
        return subject;
    return QStringLiteral("Fwd: ") + subject;
}

} // namespace tarnwick
