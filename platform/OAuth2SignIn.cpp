/*
 * Keeps the tokens of one address as a compact JSON object in a keychain password and reads them
 * back. load(), save() and remove() build the same item name from the address, so it must be
 * spelled alike in each. The address itself is not in the JSON; load() takes it from its argument.
 */
#include "platform/OAuth2SignIn.h"

#include "platform/Keychain.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace tarnwick::platform {
namespace {

// The item's account: the service name already carries the address.
const QString itemAccount = QStringLiteral("oauth2");

} // namespace

QString OAuth2SignIn::keychainItemName(const QString &address)
{
    return QStringLiteral("Tarnwick-") + address;
}

bool OAuth2SignIn::isAccessTokenValid(const QDateTime &now, std::chrono::seconds margin) const
{
    if (accessToken.isEmpty() || !expiry.isValid())
        return false;
    // Strictly more than the margin: with 360 s, a token that has 360 s left is refused and one
    // with 361 s passes. Past the expiry secsTo() is negative.
    return now.secsTo(expiry) > margin.count();
}

Result<OAuth2SignIn> OAuth2SignIn::load(Keychain &keychain, const QString &address)
{
    Result<QString> stored = keychain.readPassword(keychainItemName(address), itemAccount);
    if (!stored)
        return stored.error();
    // Text that is not a JSON object gives an empty one, so the result is a sign-in with empty
    // tokens, not an error.
    const QJsonObject object = QJsonDocument::fromJson(stored.value().toUtf8()).object();
    OAuth2SignIn signIn;
    signIn.address = address;
    signIn.refreshToken = object.value(QLatin1String("refresh_token")).toString();
    signIn.accessToken = object.value(QLatin1String("access_token")).toString();
    signIn.tokenType = object.value(QLatin1String("token_type")).toString();
    const QString expiry = object.value(QLatin1String("expiry")).toString();
    if (!expiry.isEmpty())
        signIn.expiry = QDateTime::fromString(expiry, Qt::ISODate);
    return signIn;
}

Status OAuth2SignIn::save(Keychain &keychain) const
{
    QJsonObject object{{QStringLiteral("refresh_token"), refreshToken},
                       {QStringLiteral("access_token"), accessToken},
                       {QStringLiteral("token_type"), tokenType}};
    // Written in UTC so that the text names the same instant after a change of time zone. Without
    // an expiry the key is left out, and load() leaves the field invalid.
    if (expiry.isValid())
        object.insert(QStringLiteral("expiry"), expiry.toUTC().toString(Qt::ISODate));
    return keychain.setPassword(
        keychainItemName(address), itemAccount,
        QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

Status OAuth2SignIn::remove(Keychain &keychain, const QString &address)
{
    return keychain.deletePassword(keychainItemName(address), itemAccount);
}

} // namespace tarnwick::platform
