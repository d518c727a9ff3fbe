/*
 * Converts between address header text and mailbox/name pairs. Parsing hands UTF-8 bytes to GMime,
 * then walks the resulting list into plain values, going down into groups; formatting joins a pair
 * back into text, quoting the name where needed.
 */
#include "maillib/mime/Address.h"

#include "maillib/mime/GMimeRuntime.h"
#include "maillib/mime/GPtr.h"
#include "maillib/mime/HeaderDecoding.h"
#include "maillib/mime/HeaderLimits.h"

namespace tarnwick::maillib {

namespace {

// Spaces at either end count too, since outside quotes they would merge with the white space
// around the name.
bool needsQuoting(const QString &name)
{
    if (name.startsWith(u' ') || name.endsWith(u' '))
        return true;
    // A switch rather than a search of the specials for every character: every recipient
    // of every saved header passes here.
    for (const QChar c : name) {
        switch (c.unicode()) {
        case u'(':
        case u')':
        case u'<':
        case u'>':
        case u'[':
        case u']':
        case u':':
        case u';':
        case u'@':
        case u'\\':
        case u',':
        case u'.':
        case u'"':
            return true;
        default:
            break;
        }
    }
    return false;
}

} // namespace

QString Address::rfc822Text() const
{
    if (displayName.isEmpty())
        return mailbox;
    QString text;
    appendRfc822Text(text);
    return text;
}

void Address::appendRfc822Text(QString &out) const
{
    if (displayName.isEmpty()) {
        out += mailbox;
        return;
    }
    if (needsQuoting(displayName)) {
        out += u'"';
        for (const QChar c : displayName) {
            // Inside quotes only the backslash and the quote itself need escaping: the name A "B"
            // becomes "A \"B\"" before the angle brackets.
            if (c == u'\\' || c == u'"')
                out += u'\\';
            out += c;
        }
        out += u'"';
    } else {
        out += displayName;
    }
    out += QLatin1String(" <");
    out += mailbox;
    out += u'>';
}

QList<Address> parseAddressList(const QString &text)
{
    return parseAddressBytes(gmime::singleLine(text).toUtf8());
}

QList<Address> addressesFromList(InternetAddressList *list)
{
    QList<Address> result;
    // GMime's parser returns null when it finds no address, which becomes an empty list.
    if (!list)
        return result;
    const int count = internet_address_list_length(list);
    for (int i = 0; i < count; ++i) {
        InternetAddress *ia = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_GROUP(ia)) {
            // Recursion puts a group's members where the group stood and drops its name; an empty
            // group adds nothing.
            result +=
                addressesFromList(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(ia)));
            continue;
        }
        if (!INTERNET_ADDRESS_IS_MAILBOX(ia))
            continue;
        Address address;
        address.mailbox = boundedHeaderText(
            gmime::singleLine(
                gmime::toQString(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(ia))))
                .trimmed());
        address.displayName =
            boundedHeaderText(gmime::singleLine(gmime::toQString(internet_address_get_name(ia))));
        // Tested after trimming, so an entry with a name but a blank mailbox is dropped as well.
        if (!address.mailbox.isEmpty())
            result.append(address);
    }
    return result;
}

QList<Address> parseAddressBytes(const QByteArray &value)
{
    if (value.trimmed().isEmpty())
        return {};
    // The holder must outlive the walk below, which only borrows the list and its members.
    GPtr<InternetAddressList> list(
        internet_address_list_parse(gmime::parserOptions(), value.constData()));
    return addressesFromList(list.get());
}

} // namespace tarnwick::maillib
