// Missing message bodies, their re-download, and the usage event of a finished move.
#include "mail/AccountService.h"
#include "mail/IMAPService.h"
#include "platform/Dispatch.h"
#include "rules/EmailUtilities.h"
#include "store/Account.h"
#include "store/DataStoreService.h"
#include "store/Folder.h"
#include "store/Message.h"
#include "store/MessageBody.h"
#include "store/Thread.h"
#include "sync/AnalyticsSender.h"
#include "sync/TarnwickService.h"
#include "sync/TarnwickServiceSyncState.h"

#include <map>
#include <utility>
#include <vector>

namespace tarnwick {

// Uses the store's own body-fetching context and marks the request as not coming from a server
// search. Without a store service nothing is requested.
void TarnwickService::getContentsForThreads(const QList<Thread *> &threads)
{
    if (!m_dataStoreService)
        return;
    getContentsForThreads(threads, m_dataStoreService->fetchContentsContext(), false);
}

// Works in two passes inside the context's queue: the first groups the missing bodies by account
// and folder, the second sends one request per group. The queued block holds its own copies of the
// services and never touches the coordinator. Nothing reports back to the caller.
void TarnwickService::getContentsForThreads(const QList<Thread *> &threads, const Context &context,
                                            bool isServerSearch)
{
    if (!context || threads.isEmpty() || !m_imapService || !m_accountService)
        return;
    context->perform(
        [threads, context, isServerSearch, imap = m_imapService, accounts = m_accountService] {
            const auto ignore = [](Message *, Status) { return true; };
            // Every thread's missing bodies of one folder go as one request, so that they are
            // fetched in batches rather than a few at a time per thread.
            struct FolderWork {
                Account *account = nullptr;
                IMAPService::Session session;
                QString folderPath;
                QList<quint32> uids;
                QHash<quint32, qint64> sizes;
            };
            std::vector<FolderWork> work;
            std::map<std::pair<Account *, QString>, std::size_t> index;
            for (Thread *given : threads) {
                // The given thread may belong to another context, so only the counterpart obtained
                // for this one is read. A thread without a counterpart is skipped.
                Thread *thread = DataStoreService::makeSafe(given, context);
                if (!thread)
                    continue;
                std::vector<Message *> missing;
                for (Message *message : thread->messages()) {
                    if (message && !message->hasBody() && !message->tooLargeToDownload())
                        missing.push_back(message);
                }
                if (missing.empty())
                    continue;
                // The primary message's folder decides the account for all of the thread's missing
                // messages. If that chain breaks anywhere, the whole thread is skipped.
                Message *primary = thread->primaryMessage();
                Folder *primaryFolder = primary ? primary->folder() : nullptr;
                Account *account = primaryFolder ? primaryFolder->account() : nullptr;
                if (!account)
                    continue;
                for (const auto &[folderPath, messages] :
                     EmailUtilities::messagesByFromFolder(missing)) {
                    if (folderPath.isEmpty())
                        continue;
                    // The map stores positions, not pointers, because push_back may move the
                    // vector's elements. For the first thread with (A, "INBOX") work.size() is 0,
                    // so the pair gets position 0 and an entry is pushed; a later thread with the
                    // same pair finds 0 and adds its uids there.
                    auto [at, added] = index.try_emplace({account, folderPath}, work.size());
                    if (added)
                        work.push_back({account, {}, folderPath, {}, {}});
                    FolderWork &folder = work[at->second];
                    for (Message *message : messages) {
                        folder.uids.append(message->uid());
                        // A uid without a positive size is still requested but has no entry in
                        // sizes: uids 7 (2000) and 9 (0) give the list 7, 9 and the sizes 7 ->
                        // 2000.
                        if (message->messageSize() > 0)
                            folder.sizes.insert(message->uid(), message->messageSize());
                    }
                }
            }
            for (FolderWork &folder : work) {
                if (folder.uids.isEmpty())
                    continue;
                // An account without a session loses only its own folders; the loop goes on with
                // the others.
                const IMAPService::Session session = accounts->sessionForAccount(*folder.account);
                if (!session)
                    continue;
                if (isServerSearch)
                    imap->getMessageContentsWithUids(folder.uids, session, folder.folderPath,
                                                     folder.account, context, ignore, folder.sizes);
                else
                    imap->getMessageContentsWithUids(folder.uids, session, folder.folderPath,
                                                     folder.account, ignore, folder.sizes);
            }
        });
}

void TarnwickService::redownloadContentsOfThreads(const QList<Thread *> &threads)
{
    if (!m_dataStoreService)
        return;
    const Context context = m_dataStoreService->fetchContentsContext();
    if (!context)
        return;
    // The coordinator is held weakly, while the store is captured directly because the block needs
    // it for saving.
    context->perform([threads, context, store = m_dataStoreService, life = std::weak_ptr(m_life)] {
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
        // The cleared bodies are saved before the new request is queued, so the request comes
        // after the save.
        store->saveChangesToMoc(context);
        // Passes on the original threads, not this context's counterparts; getContentsForThreads
        // converts them again.
        SyncState::onMain(
            life, [threads](TarnwickService &self) { self.getContentsForThreads(threads); });
    });
}

void TarnwickService::sendEventToGoogleAnalytics(int category)
{
    // A category without a title still sends an event, with an empty name.
    const QString name = EmailUtilities::stringTitleForCategory(category).value_or(QString());
    SyncState::onMain(m_life, [name](TarnwickService &self) {
        // The sender is read when the block runs, so one set or cleared after the call still takes
        // effect.
        if (self.m_analytics)
            self.m_analytics->sendEvent(name);
    });
}

// The pointer is kept as it is, so the sender must outlive its use here or be replaced by null
// first.
void TarnwickService::setAnalyticsSender(AnalyticsSender *sender)
{
    m_analytics = sender;
}

} // namespace tarnwick
