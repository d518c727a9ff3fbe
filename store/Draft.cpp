/*
 * Gives a draft record typed properties by reading and writing its values under string keys.
 * Nothing is cached in this code: each getter asks the record again, and each setter writes
 * straight to it without saving. A getter and its setter must use the same key, or a written value
 * would not be read back. The attachment list has no key of its own; it is packed as escaped,
 * comma-joined paths into generic2.
 */
#include "store/Draft.h"

namespace tarnwick {

QString Draft::from() const
{
    return textValue(QStringLiteral("from"));
}

void Draft::setFrom(const QString &value)
{
    setTextValue(QStringLiteral("from"), value);
}

QString Draft::to() const
{
    return textValue(QStringLiteral("to"));
}

void Draft::setTo(const QString &value)
{
    setTextValue(QStringLiteral("to"), value);
}

QString Draft::cc() const
{
    return textValue(QStringLiteral("cc"));
}

void Draft::setCc(const QString &value)
{
    setTextValue(QStringLiteral("cc"), value);
}

QString Draft::bcc() const
{
    return textValue(QStringLiteral("bcc"));
}

void Draft::setBcc(const QString &value)
{
    setTextValue(QStringLiteral("bcc"), value);
}

QString Draft::subject() const
{
    return textValue(QStringLiteral("subject"));
}

void Draft::setSubject(const QString &value)
{
    setTextValue(QStringLiteral("subject"), value);
}

QString Draft::body() const
{
    return textValue(QStringLiteral("body"));
}

void Draft::setBody(const QString &value)
{
    setTextValue(QStringLiteral("body"), value);
}

QString Draft::generic1() const
{
    return textValue(QStringLiteral("generic1"));
}

void Draft::setGeneric1(const QString &value)
{
    setTextValue(QStringLiteral("generic1"), value);
}

QString Draft::generic2() const
{
    return textValue(QStringLiteral("generic2"));
}

// Replaces the attachment list too, since attachments() reads this same value. Text set here
// directly must already be in the escaped, comma-joined form if it is to be read as paths.
void Draft::setGeneric2(const QString &value)
{
    setTextValue(QStringLiteral("generic2"), value);
}

QDateTime Draft::timestamp() const
{
    return dateValue(QStringLiteral("timestamp"));
}

void Draft::setTimestamp(const QDateTime &value)
{
    setDateValue(QStringLiteral("timestamp"), value);
}

int Draft::outbox() const
{
    return int(integerValue(QStringLiteral("outbox")));
}

void Draft::setOutbox(int value)
{
    setIntegerValue(QStringLiteral("outbox"), value);
}

QString Draft::inReplyTo() const
{
    return textValue(QStringLiteral("inReplyTo"));
}

void Draft::setInReplyTo(const QString &value)
{
    setTextValue(QStringLiteral("inReplyTo"), value);
}

QString Draft::threadId() const
{
    return textValue(QStringLiteral("threadId"));
}

void Draft::setThreadId(const QString &value)
{
    setTextValue(QStringLiteral("threadId"), value);
}

QString Draft::replyType() const
{
    return textValue(QStringLiteral("replyType"));
}

void Draft::setReplyType(const QString &value)
{
    setTextValue(QStringLiteral("replyType"), value);
}

QString Draft::signature() const
{
    return textValue(QStringLiteral("signature"));
}

void Draft::setSignature(const QString &value)
{
    setTextValue(QStringLiteral("signature"), value);
}

QString Draft::generic3() const
{
    return textValue(QStringLiteral("generic3"));
}

void Draft::setGeneric3(const QString &value)
{
    setTextValue(QStringLiteral("generic3"), value);
}

QString Draft::generic4() const
{
    return textValue(QStringLiteral("generic4"));
}

void Draft::setGeneric4(const QString &value)
{
    setTextValue(QStringLiteral("generic4"), value);
}

namespace {

// Paths are joined by ","; a "," or "%" inside a path is written "%2C" or "%25", so a file
// name holding a comma stays one path. Any other "%" sequence is read as it stands.
QString escapedPath(const QString &path)
{
    QString escaped = path;
    // The percent sign has to be escaped first. In the other order "a,b" would become "a%2Cb" and
    // then "a%252Cb", which reads back as "a%2Cb" instead of the original path.
    escaped.replace(u'%', QStringLiteral("%25"));
    escaped.replace(u',', QStringLiteral("%2C"));
    return escaped;
}

// Undoes escapedPath in a single pass, so a decoded "%" is never read again as the start of
// another sequence: "%252C" gives "%2C", not a comma.
QString unescapedPath(const QString &stored)
{
    QString path;
    path.reserve(stored.size());
    for (qsizetype i = 0; i < stored.size(); ++i) {
        // Near the end of the text the view is shorter than three characters and matches neither
        // sequence, so no separate bounds check is needed.
        const QStringView rest = QStringView(stored).mid(i, 3);
        // Lower-case "%2c" is accepted as well; "%25" holds no letter, so it needs no such care.
        if (rest.compare(u"%2C", Qt::CaseInsensitive) == 0) {
            path += u',';
            // Together with the loop's own step this moves past all three characters of the
            // sequence.
            i += 2;
        } else if (rest == u"%25") {
            path += u'%';
            i += 2;
        } else {
            path += stored.at(i);
        }
    }
    return path;
}

} // namespace

QStringList Draft::attachments() const
{
    const QString joined = generic2();
    QStringList paths;
    // Splitting empty text would give one empty path rather than none.
    if (joined.isEmpty())
        return paths;
    // Split first, unescape after: "a%2Cb,c" is cut into "a%2Cb" and "c" and yields "a,b" and "c".
    // Unescaping first would turn it into three paths.
    for (const QString &stored : joined.split(u','))
        paths << unescapedPath(stored);
    return paths;
}

// Replaces the whole list, keeping order and duplicates. To add one file, read attachments(),
// append to it and set the result.
void Draft::setAttachments(const QStringList &paths)
{
    QStringList escaped;
    for (const QString &path : paths)
        escaped << escapedPath(path);
    setGeneric2(escaped.isEmpty() ? QString("") : escaped.join(u','));
}

} // namespace tarnwick
