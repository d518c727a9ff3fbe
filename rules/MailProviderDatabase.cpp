/*
 * Parses a JSON array of providers into two parallel vectors: the provider records handed to
 * callers, and the compiled patterns used to match domains and exchanger hosts. An entry is
 * converted completely before either vector grows, so one bad server or pattern drops that
 * provider and leaves the others usable. Lookups scan in array order and return a copy of the
 * first match, so a broad pattern must come after the narrower ones it overlaps.
 */
#include "rules/MailProviderDatabase.h"

#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tarnwick {
namespace {

std::optional<maillib::ConnectionType> connectionTypeFrom(const QString &text)
{
    if (text == QLatin1String("tls"))
        return maillib::ConnectionType::Tls;
    if (text == QLatin1String("starttls"))
        return maillib::ConnectionType::StartTls;
    return std::nullopt;
}

// One bad server rejects the whole list, while an empty or absent array gives an empty list, which
// is accepted.
std::optional<std::vector<MailProviderServer>> serversFrom(const QJsonArray &array)
{
    std::vector<MailProviderServer> servers;
    for (const QJsonValue &value : array) {
        const QJsonObject object = value.toObject();
        const auto type = connectionTypeFrom(object.value(QLatin1String("connection")).toString());
        const int port = object.value(QLatin1String("port")).toInt();
        // toInt gives 0 for a missing or non-numeric port, so the lower bound rejects those as
        // well.
        if (!type || port < 1 || port > 65535)
            return std::nullopt;
        servers.push_back({object.value(QLatin1String("hostname")).toString(), port, *type});
    }
    return servers;
}

std::optional<std::vector<QRegularExpression>> patternsFrom(const QStringList &patterns)
{
    std::vector<QRegularExpression> expressions;
    for (const QString &pattern : patterns) {
        // Anchoring makes the pattern cover the whole name: unanchored, "me\.com" would also be
        // found inside "name.com".
        QRegularExpression expression(QRegularExpression::anchoredPattern(pattern),
                                      QRegularExpression::CaseInsensitiveOption);
        if (!expression.isValid())
            return std::nullopt;
        expressions.push_back(std::move(expression));
    }
    return expressions;
}

bool matchesAny(const std::vector<QRegularExpression> &expressions, const QString &text)
{
    for (const QRegularExpression &expression : expressions) {
        if (expression.match(text).hasMatch())
            return true;
    }
    return false;
}

} // namespace

const MailProviderDatabase &MailProviderDatabase::shared()
{
    // A function-local static is initialised once even when several threads make the first call
    // together. If the resource can't be opened, the result is an empty database in which every
    // lookup finds nothing.
    static const MailProviderDatabase database = [] {
        QFile file(QStringLiteral(":/tarnwick/providers.json"));
        if (!file.open(QIODevice::ReadOnly)) {
            qWarning() << "The mail provider database is missing from the application";
            return MailProviderDatabase();
        }
        return fromJson(file.readAll());
    }();
    return database;
}

MailProviderDatabase MailProviderDatabase::fromJson(const QByteArray &json)
{
    MailProviderDatabase database;
    // Text that is not valid JSON, or whose top level is not an array, yields an empty array here
    // and so an empty database, without a warning.
    const QJsonArray array = QJsonDocument::fromJson(json).array();
    for (const QJsonValue &value : array) {
        const QJsonObject object = value.toObject();
        MailProvider provider;
        provider.identifier = object.value(QLatin1String("identifier")).toString();
        const QJsonObject servers = object.value(QLatin1String("servers")).toObject();
        auto imap = serversFrom(servers.value(QLatin1String("imap")).toArray());
        auto smtp = serversFrom(servers.value(QLatin1String("smtp")).toArray());
        // A missing key becomes an empty list, so such a provider is still found by identifier but
        // never by domain.
        provider.domainPatterns =
            object.value(QLatin1String("domain-match")).toVariant().toStringList();
        provider.mxPatterns = object.value(QLatin1String("mx-match")).toVariant().toStringList();
        auto domains = patternsFrom(provider.domainPatterns);
        auto exchangers = patternsFrom(provider.mxPatterns);
        // The identifier is required because it is the key for providerForIdentifier; the four
        // optionals are empty when their part failed to parse.
        if (provider.identifier.isEmpty() || !imap || !smtp || !domains || !exchangers) {
            qWarning() << "Skipping a mail provider entry that does not parse:"
                       << provider.identifier;
            continue;
        }
        provider.imapServers = std::move(*imap);
        provider.smtpServers = std::move(*smtp);
        const QJsonObject folders = object.value(QLatin1String("mailboxes")).toObject();
        provider.sentMailFolderPath = folders.value(QLatin1String("sentmail")).toString();
        provider.trashFolderPath = folders.value(QLatin1String("trash")).toString();
        provider.allMailFolderPath = folders.value(QLatin1String("allmail")).toString();
        // The two pushes belong together: the lookups use one index for both vectors, so a
        // provider without its entry would shift all later matches.
        database.m_providers.push_back(std::move(provider));
        database.m_entries.push_back({std::move(*domains), std::move(*exchangers)});
    }
    return database;
}

std::optional<MailProvider>
MailProviderDatabase::providerForIdentifier(const QString &identifier) const
{
    for (const MailProvider &provider : m_providers) {
        if (provider.identifier == identifier)
            return provider;
    }
    return std::nullopt;
}

std::optional<MailProvider> MailProviderDatabase::providerForEmail(const QString &address) const
{
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    if (at < 0 || at + 1 >= address.size())
        return std::nullopt;
    const QString domain = address.mid(at + 1);
    for (size_t i = 0; i < m_providers.size(); ++i) {
        if (matchesAny(m_entries[i].domains, domain))
            return m_providers[i];
    }
    return std::nullopt;
}

std::optional<MailProvider> MailProviderDatabase::providerForMX(const QString &host) const
{
    QString name = host;
    // DNS may write a host as "mx.example.org."; with the dot left on, a pattern anchored to the
    // end of the name would not match.
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    if (name.isEmpty())
        return std::nullopt;
    for (size_t i = 0; i < m_providers.size(); ++i) {
        if (matchesAny(m_entries[i].exchangers, name))
            return m_providers[i];
    }
    return std::nullopt;
}

} // namespace tarnwick
