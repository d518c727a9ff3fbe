/*
 * Turns account records into plain maps stored under prefixed keys, and reads such maps back as
 * candidates for set-up. Writing fills only the keys that the store's snapshot lacks, and reading
 * passes over addresses this machine already has. Both directions synchronize first and carry on
 * with what the store holds when that fails. The token is left out when a map is built and removed
 * again when one is read.
 */
#include "mail/AccountCloudCopy.h"

#include "platform/objectstore/EntityDescription.h"
#include "store/Account.h"

#include <QDebug>

namespace tarnwick {
namespace {

// The OAuth refresh token is a secret: it stays in the keychain and never travels.
const QString refreshTokenKey = QStringLiteral("generic2");

} // namespace

AccountCloudCopy::AccountCloudCopy(platform::CloudKeyValueStore &store)
    : m_store(store)
{
}

AccountCloudCopy::~AccountCloudCopy()
{
    platform::NotificationCenter::defaultCenter().removeObserver(m_observer);
}

QString AccountCloudCopy::keyForAddress(const QString &address)
{
    return QString(keyPrefix) + address;
}

QVariantMap AccountCloudCopy::settingsOf(const Account &account)
{
    QVariantMap settings;
    const platform::EntityDescription &entity = account.entity();
    for (int i = 0; i < entity.propertyCount(); ++i) {
        const platform::PropertyDescription &property = entity.property(i);
        // The token is recognised by its attribute name alone, so renaming that attribute in the
        // model means changing refreshTokenKey too.
        if (!property.isAttribute() || property.name == refreshTokenKey)
            continue;
        const QVariant value = account.value(property.name);
        if (!value.isValid())
            continue;
        if (property.type == platform::AttributeType::Boolean)
            settings.insert(property.name, qint64(value.toBool() ? 1 : 0));
        else
            settings.insert(property.name, value);
    }
    return settings;
}

void AccountCloudCopy::writeMissingCopies(const QList<const Account *> &accounts)
{
    registerForChanges();
    if (!m_store.synchronize())
        qWarning() << "Shared settings: synchronization failed";
    // The snapshot is taken once and not refreshed in the loop, so what another iteration has just
    // written does not count as present.
    const QVariantMap contents = m_store.dictionaryRepresentation();
    for (const Account *account : accounts) {
        const QString key = keyForAddress(account->address());
        if (account->address().isEmpty() || contents.contains(key))
            continue;
        m_store.setDictionary(settingsOf(*account), key);
    }
}

QVariantMap AccountCloudCopy::importableAccounts(const QSet<QString> &localAddresses)
{
    if (m_store.synchronize())
        qDebug() << "Shared settings: synchronization succeeded";
    else
        qWarning() << "Shared settings: synchronization failed";
    QVariantMap importable;
    const QVariantMap contents = m_store.dictionaryRepresentation();
    for (auto it = contents.begin(); it != contents.end(); ++it) {
        if (!it.key().startsWith(keyPrefix))
            continue;
        const QString address = it.key().mid(keyPrefix.size());
        if (address.isEmpty() || localAddresses.contains(address.toLower()))
            continue;
        QVariantMap settings = it.value().toMap();
        // A copy written by an older version may still carry the token.
        settings.remove(refreshTokenKey);
        importable.insert(address, settings);
    }
    return importable;
}

void AccountCloudCopy::registerForChanges()
{
    // Later calls find the flag set and add no second observer. The handler captures this object,
    // which is why the destructor has to remove it.
    std::call_once(m_registered, [this] {
        m_observer = platform::NotificationCenter::defaultCenter().addObserver(
            QString(platform::CloudKeyValueStore::didChangeExternallyNotification), &m_store,
            nullptr, [this](const platform::Notice &notice) { handleChanges(notice); });
    });
}

void AccountCloudCopy::handleChanges(const platform::Notice &notice)
{
    const QStringList keys =
        notice.userInfo.value(QString(platform::CloudKeyValueStore::changedKeysKey)).toStringList();
    for (const QString &key : keys)
        qInfo().noquote() << "Shared settings: value for key" << key << "changed";
}

} // namespace tarnwick
