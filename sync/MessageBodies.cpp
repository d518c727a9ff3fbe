/*
 * Finds the messages of the given threads that have no stored contents and asks the IMAP service
 * for them, one request per account and folder. Records are read inside perform on the context's
 * queue, and each session is delivered back to that same queue, so the captured account is looked
 * at where it belongs. A repeated download blanks the stored texts, saves, and then enters the
 * ordinary fetch again from the main queue.
 */
#include "sync/MessageBodies.h"

#include "mail/AccountService.h"
#include "mail/IMAPService.h"
#include "platform/Dispatch.h"
#include "platform/Operation.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "rules/EmailUtilities.h"
#include "store/Account.h"
#include "store/DataStoreService.h"
#include "store/Folder.h"
#include "store/Message.h"
#include "store/MessageBody.h"
#include "store/Thread.h"
#include "sync/EngineServices.h"

#include <map>
#include <utility>
#include <vector>

namespace tarnwick {

MessageBodies::MessageBodies(EngineServices &services)
    : m_services(services)
{
}

void MessageBodies::getContentsForThreads(const QList<Thread *> &threads)
{
    if (!m_services.dataStoreService())
        return;
    getContentsForThreads(threads, m_services.dataStoreService()->fetchContentsContext(), false);
}

void MessageBodies::getContentsForThreads(const QList<Thread *> &threads, const Context &context,
                                          bool isServerSearch)
{
    // Returns without a word to the caller; nothing is queued, so a later call has to ask again.
    if (!context || threads.isEmpty() || !m_services.imapService() ||
        !m_services.accountService() || m_services.isStoppedForQuit())
        return;
    // Captures the services themselves and not `this`, so the work does not depend on this object
    // still being there when the queue reaches it.
    context->perform([threads, context, isServerSearch, imap = m_services.imapService(),
                      accounts = m_services.accountService()] {
        const auto ignore = [](Message *, Status) { return true; };
        // Every thread's missing bodies of one folder go as one request, so that they are
        // fetched in batches rather than a few at a time per thread.
        struct FolderWork {
            Account *account = nullptr;
            QString folderPath;
            QList<quint32> uids;
            QHash<quint32, qint64> sizes;
        };
        std::vector<FolderWork> work;
        // Maps an account and folder to a position in `work`. Positions stay valid when push_back
        // reallocates the vector; pointers to its elements would not.
        std::map<std::pair<Account *, QString>, std::size_t> index;
        for (Thread *given : threads) {
            Thread *thread = DataStoreService::makeSafe(given, context);
            if (!thread)
                continue;
            std::vector<Message *> missing;
            for (Message *message : thread->messages()) {
                // Judged by what was stored, not by its text: contents without any text
                // would otherwise be downloaded and saved again on every look.
                if (message && !message->hasStoredContents() && !message->tooLargeToDownload())
                    missing.push_back(message);
            }
            if (missing.empty())
                continue;
            // The primary message's folder decides the account for the whole thread. Without one
            // there is no session to ask for, so the thread is skipped.
            Message *primary = thread->primaryMessage();
            Folder *primaryFolder = primary ? primary->folder() : nullptr;
            Account *account = primaryFolder ? primaryFolder->account() : nullptr;
            if (!account)
                continue;
            for (const auto &[folderPath, messages] :
                 EmailUtilities::messagesByFromFolder(missing)) {
                if (folderPath.isEmpty())
                    continue;
                // The size is read before anything is pushed: the first folder gets 0 and becomes
                // work[0], the next new one gets 1. For a known key the old position comes back
                // and nothing is added.
                auto [at, added] = index.try_emplace({account, folderPath}, work.size());
                if (added)
                    work.push_back({account, folderPath, {}, {}});
                FolderWork &folder = work[at->second];
                for (Message *message : messages) {
                    folder.uids.append(message->uid());
                    // Only positive sizes are passed on; a UID missing from `sizes` is one whose
                    // size is not known.
                    if (message->messageSize() > 0)
                        folder.sizes.insert(message->uid(), message->messageSize());
                }
            }
        }
        // Each entry is moved into its own callback. `account` is a raw pointer that a move merely
        // copies, so it can still be read for the session fields whichever argument is evaluated
        // first.
        for (FolderWork &folder : work) {
            if (folder.uids.isEmpty())
                continue;
            // The session comes back to this queue; an OAuth account's once its token
            // refresh has answered, so its bodies are not skipped meanwhile.
            accounts->requestSession(
                SessionCache::AccountFields::of(*folder.account),
                platform::ReplyTo(context->queue()),
                [imap, context, isServerSearch, ignore,
                 folder = std::move(folder)](IMAPService::Session session) {
                    Account *account = folder.account;
                    // The account may have gone while the session was built.
                    if (!session || account->isDeleted() ||
                        (!account->isInserted() && !context->existingObject(account->objectID())))
                        return;
                    // Only a server search hands its context on to the IMAP service; the other
                    // overload is called without one.
                    if (isServerSearch)
                        imap->getMessageContentsWithUids(folder.uids, session, folder.folderPath,
                                                         account, context, ignore, folder.sizes);
                    else
                        imap->getMessageContentsWithUids(folder.uids, session, folder.folderPath,
                                                         account, ignore, folder.sizes);
                });
        }
    });
}

void MessageBodies::redownloadContentsOfThreads(const QList<Thread *> &threads)
{
    if (!m_services.dataStoreService())
        return;
    const Context context = m_services.dataStoreService()->fetchContentsContext();
    if (!context)
        return;
    // Inside the perform block only `store` and `context` are used; `this` waits for the main
    // queue, where `life` is locked first.
    context->perform(
        [this, threads, context, store = m_services.dataStoreService(), life = m_services.life()] {
            for (Thread *given : threads) {
                Thread *thread = DataStoreService::makeSafe(given, context);
                if (!thread)
                    continue;
                for (Message *message : thread->messages()) {
                    MessageBody *body = message ? message->messageBody() : nullptr;
                    if (!body)
                        continue;
                    body->setBody(QString());
                    body->setHtmlBody(QString());
                }
            }
            // The blanked texts are saved before the fetch is queued, so the fetch starts from the
            // saved state.
            store->saveChangesToMoc(context);
            platform::DispatchQueue::main().async([this, life, threads] {
                if (const auto alive = life.lock())
                    getContentsForThreads(threads);
            });
        });
}

} // namespace tarnwick
