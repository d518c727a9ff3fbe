#include "app/MailtoLink.h"

#include <QStringList>
#include <QUrl>

namespace tarnwick {

namespace {

// RFC 6068 section 2: octets are percent-encoded UTF-8; "+" is an ordinary character.
QString decoded(const QString &piece)
{
    if (piece.isNull())
        return {};
    return QUrl::fromPercentEncoding(piece.toUtf8());
}

} // namespace

MailtoLink MailtoLink::parse(const QString &link)
{
    MailtoLink fields;
    fields.to = QStringLiteral("");
    fields.cc = QStringLiteral("");
    fields.bcc = QStringLiteral("");
    fields.subject = QStringLiteral("");
    fields.body = QStringLiteral("");

    const QStringList pieces = link.split(u'?');
    QString address = pieces.first();
    // The scheme is case-insensitive (RFC 3986 section 3.1); desktops pass it on as written.
    if (address.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive))
        address.remove(0, 7);
    address.remove(QLatin1String("mailto:"));
    fields.to = decoded(address);

    // A link without "?" is read as a query too, as the field rules have always done.
    const QString query = pieces.last();
    for (const QString &field : query.split(u'&')) {
        const QStringList parts = field.split(u'=');
        const QString name = parts.first().toLower();
        const QString value = parts.size() == 2 ? decoded(parts.at(1)) : QString();
        if (name == QLatin1String("to"))
            fields.to = value;
        else if (name == QLatin1String("cc"))
            fields.cc = value;
        else if (name == QLatin1String("bcc"))
            fields.bcc = value;
        else if (name == QLatin1String("subject"))
            fields.subject = value;
        else if (name == QLatin1String("body"))
            fields.body = value;
    }
    return fields;
}

} // namespace tarnwick
