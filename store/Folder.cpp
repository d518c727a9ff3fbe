/*
 * Gives typed access to the fields and relations of a folder record. Each accessor hands a fixed
 * key to the StoreRecord helper for its type, so a getter and its setter must name the same key.
 * FolderRecords uses some of these keys in its fetch conditions, so renaming one here means
 * changing it there too. The generic path and the thread list are not stored but worked out from
 * the relations at each call.
 */
#include "store/Folder.h"

#include "rules/EmailUtilities.h"
#include "store/Account.h"
#include "store/Message.h"
#include "store/Thread.h"

#include <QHash>

namespace tarnwick {

QString Folder::path() const
{
    return textValue(QStringLiteral("path"));
}

void Folder::setPath(const QString &value)
{
    setTextValue(QStringLiteral("path"), value);
}

int Folder::category() const
{
    return int(integerValue(QStringLiteral("category")));
}

void Folder::setCategory(int value)
{
    setIntegerValue(QStringLiteral("category"), value);
}

bool Folder::confirmedExistsOnServer() const
{
    return boolValue(QStringLiteral("confirmedExistsOnServer"));
}

void Folder::setConfirmedExistsOnServer(bool value)
{
    setBoolValue(QStringLiteral("confirmedExistsOnServer"), value);
}

QDateTime Folder::remindDate() const
{
    return dateValue(QStringLiteral("remindDate"));
}

void Folder::setRemindDate(const QDateTime &value)
{
    setDateValue(QStringLiteral("remindDate"), value);
}

// IMAP UIDs are unsigned 32-bit numbers, hence the cast to quint32: a value such as 3000000000
// would not fit an int.
quint32 Folder::uidNext() const
{
    return quint32(integerValue(QStringLiteral("uidNext")));
}

void Folder::setUidNext(quint32 value)
{
    setIntegerValue(QStringLiteral("uidNext"), value);
}

// UIDs mean something only together with this value: when a server reports a different one, UIDs
// remembered for the folder no longer hold.
quint32 Folder::uidValidity() const
{
    return quint32(integerValue(QStringLiteral("uidValidity")));
}

void Folder::setUidValidity(quint32 value)
{
    setIntegerValue(QStringLiteral("uidValidity"), value);
}

bool Folder::noSelect() const
{
    return boolValue(QStringLiteral("noSelect"));
}

void Folder::setNoSelect(bool value)
{
    setBoolValue(QStringLiteral("noSelect"), value);
}

int Folder::totalMessageCount() const
{
    return int(integerValue(QStringLiteral("totalMessageCount")));
}

void Folder::setTotalMessageCount(int value)
{
    setIntegerValue(QStringLiteral("totalMessageCount"), value);
}

int Folder::unreadMessageCount() const
{
    return int(integerValue(QStringLiteral("unreadMessageCount")));
}

void Folder::setUnreadMessageCount(int value)
{
    setIntegerValue(QStringLiteral("unreadMessageCount"), value);
}

Account *Folder::account() const
{
    return toOneRecord<Account>(QStringLiteral("account"));
}

void Folder::setAccount(Account *value)
{
    setToOne(QStringLiteral("account"), value);
}

QList<Message *> Folder::messages() const
{
    return toManyRecords<Message>(QStringLiteral("messages"));
}

void Folder::setMessages(const QList<Message *> &members)
{
    // Replaces the whole relation, unlike the add and remove methods below, which change one
    // member. The iterator pair builds the container that the helper takes.
    replaceToMany(QStringLiteral("messages"), {members.begin(), members.end()});
}

void Folder::addMessagesObject(Message *member)
{
    addToMany(QStringLiteral("messages"), member);
}

void Folder::removeMessagesObject(Message *member)
{
    removeFromMany(QStringLiteral("messages"), member);
}

QString Folder::genericFolderPath() const
{
    const Account *owner = account();
    // The account supplies the namespace for the conversion, so it is tested before it is
    // dereferenced.
    return owner ? EmailUtilities::standardizedFolderPath(path(), *owner) : path();
}

QList<Thread *> Folder::threads() const
{
    // Keyed by id as well as by record: two thread records with one id (made by two contexts
    // before either saved) show once, the later message's thread winning.
    QList<Thread *> threads;
    // Maps a thread id to its position in the result, so a later duplicate can replace the earlier
    // record in place. Threads A, B and A2, where A2 has the id of A, give A2, B.
    QHash<QString, qsizetype> slotForId;
    for (const Message *message : messages()) {
        Thread *thread = message->thread();
        // A message not linked to a thread adds nothing.
        if (!thread)
            continue;
        const QString id = thread->threadId();
        const auto slot = slotForId.constFind(id);
        if (slot != slotForId.constEnd()) {
            threads[*slot] = thread;
        } else {
            // The size before the append is the index the thread is about to get, so these two
            // lines must keep their order.
            slotForId.insert(id, threads.size());
            threads.append(thread);
        }
    }
    return threads;
}

} // namespace tarnwick
