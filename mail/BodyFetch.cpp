/*
 * Fetches one message by UID, parses it and stores it in the message's record. The key claimed
 * through the service keeps a second request for the same body out until the first one has ended.
 * The answer is handed to the context's queue, where the folder's UIDVALIDITY is settled before
 * the body is stored; the save and the release of the key come last.
 */
#include "mail/BodyFetch.h"

#include "mail/FolderValidity.h"
#include "maillib/mime/MessageParser.h"
#include "maillib/net/ImapSession.h"
#include "platform/Dispatch.h"
#include "rules/EmailUtilities.h"
#include "store/Account.h"
#include "store/DataStoreService.h"

namespace tarnwick {

void BodyFetch::fetchContents(IMAPService &service, const IMAPService::Session &session,
                              const QString &folderPath, quint32 uid, bool urgent, Account *account,
                              const IMAPService::Context &context,
                              IMAPService::ContentsCompletion completion, std::uint64_t pass)
{
    DataStoreService *store = service.dataStoreService();
    if (!session || !account || !context || !store)
        return;
    const QString key = IMAPService::contentsKey(account->address(), folderPath, uid);
    // From here on the key is held and each path below has to release it, or later requests for
    // this body would be refused.
    if (!service.beginGettingContents(key))
        return;
    const QString serverPath = EmailUtilities::encodedForServerFolderPath(folderPath, *account);
    if (!completion)
        completion = [](Message *, Status) { return true; };
    // Ends the key on every way out: also when the service is gone and the answer dropped.
    const QPointer<IMAPService> guard(&service);
    auto release = [guard, key] {
        if (guard)
            guard->endGettingContents(key);
    };
    maillib::OperationOptions options;
    options.urgent = urgent;
    options.guard = guard;
    options.pass = pass;
    session->fetchMessage(
        serverPath, uid, options,
        [store, context, account, folderPath, uid, completion,
         release](Result<maillib::MessageContent> answer) {
            if (!answer.ok()) {
                completion(nullptr, answer.error());
                release();
                return;
            }
            auto content = std::move(answer).value();
            // The block below runs on the context's queue, while release tests a QPointer to the
            // service, so the release is sent to the main thread.
            auto releaseOnMain = [release] { platform::DispatchQueue::main().async(release); };
            context->perform([store, context, account, folderPath, uid, completion, releaseOnMain,
                              content = std::move(content)] {
                // A UID of the folder's earlier life names another message now.
                if (FolderValidity::adopt(folderPath, account, content.uidValidity, context)) {
                    // adopt leaves saving to its caller: this stores the new UIDVALIDITY and the
                    // deletions. The fetched body is dropped.
                    store->saveChangesToMoc(context);
                    completion(nullptr, std::nullopt);
                    releaseOnMain();
                    return;
                }
                Message *stored = nullptr;
                if (!content.data.isEmpty()) {
                    const maillib::MessageParser parsed(content.data);
                    stored = store->saveMessageContents(parsed, uid, folderPath, account, context);
                }
                // Runs before the save, so that what the completion changes in the record goes
                // into the same save. After an empty body it gets null without an error.
                completion(stored, std::nullopt);
                store->saveChangesToMoc(context);
                releaseOnMain();
            });
        });
}

} // namespace tarnwick
