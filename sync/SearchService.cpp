/*
 * Searches mail and contacts for text the user types. Raw queries with an optional leading
 * qualifier become either a store predicate or a search of the accounts' server folders. The
 * subject and contact suggestions run on private child contexts kept between searches, one for
 * each kind, and answer on the main thread. Managed records stay on the queue of their context:
 * what crosses over is object IDs or plain strings, and subject hits are looked up again in the
 * main context before the caller gets them.
 */
#include "sync/SearchService.h"

#include "mail/AccountService.h"
#include "mail/IMAPService.h"
#include "platform/Dispatch.h"
#include "platform/Operation.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/TextMatching.h"
#include "store/Account.h"
#include "store/Contact.h"
#include "store/DataStoreService.h"
#include "store/Folder.h"
#include "store/Message.h"
#include "sync/AddressBookCache.h"
#include "sync/EngineServices.h"

#include <QHash>
#include <QStringList>

namespace tarnwick {

namespace {

using platform::Predicate;

// Used for the store predicates and for the matching in memory alike, so that address book entries
// and stored contacts match by the same rule.
constexpr Predicate::Options kCaseAndDiacritics =
    Predicate::CaseInsensitive | Predicate::DiacriticInsensitive;

// CONTAINS[cd], as the store compares.
bool containsFolded(const QString &text, const QString &foldedNeedle)
{
    // Only the text is folded here. The needle must come folded with the same options, which lets
    // a caller fold it once for a whole loop.
    return platform::text::fold(text, kCaseAndDiacritics).contains(foldedNeedle);
}

QString withoutEvery(QString text, const QString &qualifier)
{
    // Removes each occurrence and not just the leading one: "from:ann from:bob" becomes "ann bob".
    return text.remove(qualifier);
}

// A kept context registers every record its searches meet: after this many it is made anew,
// so that it does not come to hold the whole store.
constexpr int kSearchesPerContext = 500;

} // namespace

SearchService::SearchService(EngineServices &services,
                             std::shared_ptr<AddressBookCache> addressBook)
    : m_services(services)
    , m_addressBook(std::move(addressBook))
{
}

std::shared_ptr<platform::ManagedObjectContext> SearchService::suggestionContext(Kind kind)
{
    const EngineServices::Context main = m_services.managedObjectContext();
    if (!main)
        return nullptr;
    // Searches may ask for a context from different threads, so the kept slots are checked and
    // replaced under the lock.
    std::lock_guard lock(m_keptMutex);
    // Subjects and contacts each have their own context and queue, so a slow search of one kind
    // does not hold up the other.
    Kept &kept = m_kept[kind == Kind::Subjects ? 0 : 1];
    // A fresh context per keystroke opened a connection to the file, read its schema and
    // prepared its statements, and read every page it needed afresh; on a busy machine that,
    // and starting its thread, was most of the time to an answer.
    if (!kept.context || kept.main.lock() != main || ++kept.uses > kSearchesPerContext) {
        // The use count is raised last in the condition, and only for a context that still belongs
        // to the current main context. Creation counts as use 1, so uses 2 to 500 share the
        // context and the next call finds 501 and makes a new one. A search still running on the
        // old context keeps it alive through the pointer it captured.
        kept.context = platform::ManagedObjectContext::createChild(
            platform::ConcurrencyType::PrivateQueue, main,
            kind == Kind::Subjects ? QStringLiteral("search.subjects")
                                   : QStringLiteral("search.contacts"),
            platform::QueuePriority::High);
        kept.main = main;
        kept.uses = 1;
    }
    return kept.context;
}

Predicate SearchService::searchPredicateForRawString(const QString &rawString)
{
    // Lowercasing first lets "From:Ann" match the qualifier "from:"; the search text is lowercased
    // with it.
    const QString query = rawString.toLower();
    QString all;
    QString subject;
    QString from;
    QString with;
    QString to;
    QString body;
    QString mid;
    // The qualifiers are tested at the start of the query and the first match ends the loop, so a
    // query fills the fields of one qualifier at most. "all:" is the one that fills two, adding
    // the body, which an unqualified query leaves empty.
    const std::pair<QLatin1String, std::vector<QString *>> qualifiers[] = {
        {QLatin1String("subject:"), {&subject}}, {QLatin1String("from:"), {&from}},
        {QLatin1String("with:"), {&with}},       {QLatin1String("to:"), {&to}},
        {QLatin1String("all:"), {&all, &body}},  {QLatin1String("mid:"), {&mid}},
    };
    bool qualified = false;
    for (const auto &[qualifier, targets] : qualifiers) {
        if (!query.startsWith(qualifier))
            continue;
        const QString text = withoutEvery(query, qualifier);
        for (QString *target : targets)
            *target = text;
        qualified = true;
        break;
    }
    // Decided by the flag and not by empty fields: a bare "from:" leaves every field empty and is
    // not searched as the literal word.
    if (!qualified)
        all = query;
    // Removing the qualifier from "subject: invoice" leaves a leading space, which would otherwise
    // become part of the text to match.
    for (QString *text : {&all, &subject, &from, &with, &to, &body, &mid})
        *text = text->trimmed();
    return DataStoreService::predicateToSearchAll(all, subject, QString(), from, with, to, body,
                                                  mid);
}

void SearchService::searchServerForRawString(const QString &rawString)
{
    const QString query = rawString.toLower();
    ServerSearchQuery search;
    // The server search tells apart fewer qualifiers than the store predicate: subject and sender
    // have fields of their own, a "with:" query is not sent at all, and other text goes out whole.
    if (query.startsWith(QLatin1String("subject:")))
        search.subject = withoutEvery(query, QStringLiteral("subject:"));
    else if (query.startsWith(QLatin1String("from:")))
        search.from = withoutEvery(query, QStringLiteral("from:"));
    else if (query.startsWith(QLatin1String("with:")))
        return;
    else
        search.all = query;
    // A bare "subject:" or "from:" leaves nothing to look for and must not start a search in each
    // folder of each account.
    if (search.subject.isEmpty() && search.from.isEmpty() && search.all.isEmpty())
        return;

    const std::shared_ptr<DataStoreService> &store = m_services.dataStoreService();
    const EngineServices::Context queued = store ? store->queuedManagedObjectContext() : nullptr;
    if (!queued || !m_services.accountService() || !m_services.imapService())
        return;
    // Accounts and folders are records of the queued context: read them on its queue.
    queued->perform([accounts = m_services.accountService(), imap = m_services.imapService(),
                     search, queued] {
        const std::optional<QHash<QString, Account *>> all = accounts->imapAccounts();
        if (!all)
            return;
        for (Account *account : *all) {
            if (!account || account->isDeleted())
                continue;
            QStringList paths;
            for (Folder *folder : account->folders()) {
                // A folder not yet confirmed on the server is left out, as there is nothing there
                // to search.
                if (folder && !folder->isDeleted() && folder->confirmedExistsOnServer())
                    paths.append(folder->path());
            }
            // Checked before a session is requested, so an account with no folder to search costs
            // no connection.
            if (paths.isEmpty())
                continue;
            // The session comes back to this queue; an OAuth account's once its token
            // refresh has answered, so its folders are searched all the same.
            accounts->requestSession(
                SessionCache::AccountFields::of(*account), platform::ReplyTo(queued->queue()),
                [imap, search, queued, account, paths](IMAPService::Session session) {
                    // The account may have gone while the session was built.
                    if (!session || account->isDeleted() ||
                        (!account->isInserted() && !queued->existingObject(account->objectID())))
                        return;
                    // The paths were copied as strings before the session was requested, so
                    // folders that go in the meantime are not touched here.
                    for (const QString &path : paths)
                        imap->searchForSubject(search, account, path, session, {});
                });
        }
    });
}

void SearchService::searchSubjects(const QString &text, int max, SubjectsCompletion completion,
                                   StillWanted wanted)
{
    // The completion may be null. Every path below ends in one call of this closure on the main
    // thread, with nullopt for a search that failed or was no longer wanted and an empty list for
    // one that found nothing.
    const auto deliver = [completion](std::optional<QList<Message *>> messages) {
        if (completion)
            completion(std::move(messages));
    };
    const EngineServices::Context main = m_services.managedObjectContext();
    // An empty text or a limit of 0 or less asks for nothing, so no context is made or counted as
    // used.
    const auto context = text.isEmpty() || max <= 0 ? nullptr : suggestionContext(Kind::Subjects);
    if (!context) {
        // A null context has two meanings, told apart by the arguments: text "" gives an empty
        // list, while "ab" with a limit of 10 means there was no main context and gives nullopt.
        // The answer is queued so that the completion does not run inside this call.
        platform::DispatchQueue::main().async([deliver, failed = !text.isEmpty() && max > 0] {
            deliver(failed ? std::nullopt : std::optional(QList<Message *>()));
        });
        return;
    }
    context->perform([context, main, text, max, deliver, wanted] {
        // Asked when the search gets its turn on the queue, not when it was made, so searches that
        // newer typing has overtaken skip their fetch. The completion is still called.
        if (wanted && !wanted()) {
            platform::DispatchQueue::main().async([deliver] { deliver(std::nullopt); });
            return;
        }
        const platform::FetchRequest request(Message::entityName(),
                                             Predicate::compare(QStringLiteral("subject"),
                                                                Predicate::Op::Contains, text,
                                                                kCaseAndDiacritics),
                                             {{QStringLiteral("senderDate"), false}}, max);
        // Stays unset if the fetch fails, which keeps a failure distinct from no matches.
        std::optional<QList<platform::ObjectID>> ids;
        if (const auto fetched = context->fetch(request); fetched.ok()) {
            ids.emplace();
            for (const platform::ManagedObject *record : fetched.value())
                ids->append(record->objectID());
        }
        // The caller reads the records on the main thread: hand them over as the main
        // context's own.
        platform::DispatchQueue::main().async([main, ids, deliver] {
            if (!ids) {
                deliver(std::nullopt);
                return;
            }
            QList<Message *> messages;
            for (const platform::ObjectID id : *ids) {
                // A message deleted since the fetch is skipped, so the list may be shorter than
                // the fetch result; the fetch order is kept.
                if (auto *message = dynamic_cast<Message *>(main->existingObject(id)))
                    messages.append(message);
            }
            deliver(messages);
        });
    });
}

void SearchService::searchContacts(const QString &text, int max, bool includeAddressBook,
                                   std::function<void(ContactSuggestions)> completion,
                                   StillWanted wanted)
{
    // Queues the completion to the main thread from whichever thread calls it. Unlike
    // searchSubjects, this search has no failure value: without a context, or when no longer
    // wanted, it delivers an empty result.
    const auto deliver = [completion](ContactSuggestions suggestions) {
        platform::DispatchQueue::main().async([completion, suggestions] {
            if (completion)
                completion(suggestions);
        });
    };
    // The limit is not tested here: with a limit of 0 the contact fetch and the address book are
    // skipped, but matching group names are still offered.
    const auto context = text.isEmpty() ? nullptr : suggestionContext(Kind::Contacts);
    if (!context) {
        deliver({});
        return;
    }
    // The address book, not the coordinator, travels: it outlives a coordinator that goes
    // meanwhile.
    const std::shared_ptr<AddressBookCache> state = m_addressBook;
    context->perform([context, state, text, max, includeAddressBook, deliver, wanted] {
        if (wanted && !wanted()) {
            deliver({});
            return;
        }
        QList<std::pair<QString, QString>> contacts;
        // Counts the fetched records, including those dropped below for lack of an email. It stays
        // 0 when the fetch fails, so the address book can still answer.
        qsizetype fetchedCount = 0;
        if (max > 0) {
            const platform::FetchRequest request(
                Contact::entityName(),
                Predicate::compare(QStringLiteral("email"), Predicate::Op::Contains, text,
                                   kCaseAndDiacritics) ||
                    Predicate::compare(QStringLiteral("name"), Predicate::Op::Contains, text,
                                       kCaseAndDiacritics),
                {{QStringLiteral("countOfMessagesFrom"), false}}, max);
            if (const auto fetched = context->fetch(request); fetched.ok()) {
                fetchedCount = fetched.value().size();
                for (platform::ManagedObject *record : fetched.value()) {
                    const auto *contact = dynamic_cast<const Contact *>(record);
                    if (!contact)
                        continue;
                    const QString email = contact->email();
                    const QString name = contact->name();
                    // A contact without a name is shown by its email.
                    const QString display = name.isEmpty() ? email : name;
                    if (!display.isEmpty() && !email.isEmpty())
                        contacts.append({email, display});
                }
            }
        }

        ContactSuggestions suggestions;
        for (const QString &group : state->groupNames()) {
            // Group names are matched as typed, without folding, and the limit does not hold them
            // back. They do count towards it afterwards: with a limit of 5, two groups and three
            // contacts leave no room for the address book.
            if (group.contains(text, Qt::CaseSensitive))
                suggestions.insert(group, group);
        }
        for (const auto &[email, display] : std::as_const(contacts))
            suggestions.insert(email, display);

        // A fetch that reached the limit means the store alone had enough matches, so the address
        // book is not read.
        if (includeAddressBook && fetchedCount < max) {
            const AddressBookCache::AddressMap map = state->addressMap();
            const QString needle = platform::text::fold(text, kCaseAndDiacritics);
            for (const QString &address : map.addresses) {
                // Tested before each insert, since groups and contacts may already have filled the
                // result.
                if (suggestions.size() >= max)
                    break;
                if (containsFolded(address, needle))
                    suggestions.insert(address, map.names.value(address));
            }
            // Every address of a matching name, names in the order first met.
            QStringList names;
            // A hash has no useful order, so the list beside it remembers the order of the names.
            QHash<QString, QStringList> addressesByName;
            for (const QString &address : map.addresses) {
                const QString name = map.names.value(address);
                auto &carrying = addressesByName[name];
                // An empty list marks the first sight of a name, so this test has to come before
                // the append. Addresses a1 (Ann), b1 (Bob) and a2 (Ann) give the names Ann, Bob
                // and the list a1, a2 for Ann; typing "ann" then offers both, even where the
                // address itself does not match.
                if (carrying.isEmpty())
                    names.append(name);
                carrying.append(address);
            }
            for (const QString &name : std::as_const(names)) {
                if (suggestions.size() >= max)
                    break;
                if (!containsFolded(name, needle))
                    continue;
                for (const QString &address : addressesByName.value(name)) {
                    // The limit also holds within one name, so a name with many addresses may be
                    // offered with only the first of them.
                    if (suggestions.size() >= max)
                        break;
                    suggestions.insert(address, name);
                }
            }
        }
        deliver(suggestions);
    });
}

} // namespace tarnwick
