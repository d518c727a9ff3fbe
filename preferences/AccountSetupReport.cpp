/*
 * Builds the page's address as bytes: url() writes each setting as key=value, joins the pairs with
 * '&' and puts the query behind the site's root and the page path.
 */
#include "preferences/AccountSetupReport.h"

#include <QByteArray>

namespace tarnwick {

QByteArray AccountSetupReport::encoded(const QString &value)
{
    if (value.isEmpty())
        return QByteArrayLiteral("none%20provided");
    // Unreserved characters (RFC 3986 section 2.3) are all that stays: ! * ' ( ) ; : @ & = +
    // $ , / ? % # [ ] are escaped with the rest.
    return QUrl::toPercentEncoding(value);
}

QUrl AccountSetupReport::url(const QUrl &site, const Values &v)
{
    QByteArray query;
    const auto add = [&query](const char *key, const QByteArray &value) {
        if (!query.isEmpty())
            query += '&';
        query += key;
        query += '=';
        query += value;
    };
    add("IMAPHost", encoded(v.imapHost));
    add("IMAPPort", encoded(v.imapPort));
    add("IMAPSecure", encoded(v.imapSecurity));
    add("IMAPAuth", encoded(v.imapAuth));
    add("SMTPHost", encoded(v.smtpHost));
    add("SMTPPort", encoded(v.smtpPort));
    add("SMTPSecure", encoded(v.smtpSecurity));
    add("SMTPAuth", encoded(v.smtpAuth));
    add("Error",
        QUrl::toPercentEncoding(
            QStringLiteral("%1 attempts. Error: %2").arg(v.attempts).arg(v.errorDescription)));
    QByteArray base = site.toEncoded();
    if (!base.endsWith('/'))
        base += '/';
    // The values are escaped already, so the whole is parsed as encoded text; otherwise a "%20"
    // could become "%2520".
    return QUrl::fromEncoded(base + path + '?' + query, QUrl::StrictMode);
}

} // namespace tarnwick
