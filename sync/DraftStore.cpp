/*
 * Keeps the compose windows' drafts as store records and gives the sending service its way back to
 * the coordinator. A save compares the incoming values with the stored ones and touches the record
 * only when something differs. Deleting leans on the lookup by thread id: it removes one draft,
 * saves, then asks for the next until none is left. The adapter made here forwards requests
 * through the coordinator's weak life token.
 */
#include "sync/DraftStore.h"

#include "mail/SMTPServiceCoordinator.h"
#include "store/DataStoreService.h"
#include "store/Draft.h"
#include "store/StoreRecord.h"
#include "sync/EngineServices.h"
#include "sync/TarnwickService.h"

#include <QDateTime>

namespace tarnwick {

namespace {

// The sending service's way back to the coordinator. Holds the coordinator's life token, so
// a service that outlives its coordinator (late completions in tests) finds it gone.
class SendingCoordinator final : public SMTPServiceCoordinator {
public:
    explicit SendingCoordinator(std::weak_ptr<TarnwickService *> coordinator)
        : m_coordinator(std::move(coordinator))
    {
    }

    void deleteDraft(Draft *draft) override
    {
        // The token owns a pointer to the coordinator, not the coordinator itself, hence the
        // double dereference. Locking it tells that the coordinator has not been retired; it does
        // not extend its life.
        if (const auto self = m_coordinator.lock())
            (*self)->deleteDraft(draft);
    }

    void syncCategory(int category, int batchSize, bool syncOldMessages) override
    {
        if (const auto self = m_coordinator.lock())
            (*self)->syncCategory(category, batchSize, syncOldMessages);
    }

private:
    std::weak_ptr<TarnwickService *> m_coordinator;
};

const QString kDraftEntity = QStringLiteral("Draft");
const QString kThreadIdField = QStringLiteral("threadId");

} // namespace

DraftStore::DraftStore(EngineServices &services)
    : m_services(services)
{
}

std::shared_ptr<SMTPServiceCoordinator> DraftStore::smtpServiceCoordinator()
{
    // Made at the first request and handed out again afterwards, so every caller shares one
    // adapter and one view of the life token.
    if (!m_sendingCoordinator)
        m_sendingCoordinator = std::make_shared<SendingCoordinator>(m_services.life());
    return m_sendingCoordinator;
}

bool DraftStore::stringsAreDifferent(const QString &string, const QString &from)
{
    // Sizes go first: null against "" gives 0 and 0, and the isEmpty test below then reports no
    // difference. "abc" against "abd" passes the size test and is told apart by content.
    if (string.size() != from.size())
        return true;
    return !string.isEmpty() && string != from;
}

bool DraftStore::attachmentsNeedSaving(const std::optional<QStringList> &attachments,
                                       const QStringList &from)
{
    // With nullopt the comparison runs against an empty list. Order counts too: the same two paths
    // swapped are a change.
    const QStringList now = attachments.value_or(QStringList());
    return now != from;
}

Draft *DraftStore::saveDraft(Draft *draft, const QString &from, const QString &to,
                             const QString &cc, const QString &bcc, const QString &subject,
                             const QString &body, const QString &textBody,
                             const std::optional<QStringList> &attachments,
                             const QString &inReplyTo, const QString &threadId,
                             const QString &replyType, const QString &signature)
{
    const EngineServices::Context main = m_services.managedObjectContext();
    // The main context matters only for a new draft; an existing one is saved through the context
    // it already belongs to.
    if (draft) {
        // The text body follows the HTML body, so it is not compared on its own.
        const bool changed =
            stringsAreDifferent(draft->from(), from) || stringsAreDifferent(draft->to(), to) ||
            stringsAreDifferent(draft->cc(), cc) || stringsAreDifferent(draft->bcc(), bcc) ||
            stringsAreDifferent(draft->subject(), subject) ||
            stringsAreDifferent(draft->body(), body) ||
            stringsAreDifferent(draft->inReplyTo(), inReplyTo) ||
            stringsAreDifferent(draft->threadId(), threadId) ||
            stringsAreDifferent(draft->signature(), signature) ||
            stringsAreDifferent(draft->replyType(), replyType) ||
            attachmentsNeedSaving(attachments, draft->attachments());
        // Returning before the setters also leaves the timestamp alone, so reopening and closing
        // an unchanged draft does not make it look newer.
        if (!changed)
            return draft;
    } else {
        if (!main)
            return nullptr;
        // A new record skips the comparison, so it is filled and saved even when all the values
        // are empty.
        draft = insertRecord<Draft>(*main);
        if (!draft)
            return nullptr;
    }

    draft->setFrom(from);
    draft->setTo(to);
    draft->setCc(cc);
    draft->setBcc(bcc);
    draft->setSubject(subject);
    draft->setBody(body);
    draft->setGeneric1(textBody);
    draft->setInReplyTo(inReplyTo);
    draft->setThreadId(threadId);
    draft->setReplyType(replyType);
    draft->setSignature(signature);
    draft->setTimestamp(QDateTime::currentDateTimeUtc());
    if (attachments)
        draft->setAttachments(*attachments);

    // A draft deleted while its window was still open gets its fields set but is not saved.
    if (!draft->isDeleted() && m_services.dataStoreService() && draft->context())
        m_services.dataStoreService()->saveChangesToMoc(draft->context()->shared_from_this());
    return draft;
}

Draft *DraftStore::draftExistsForThreadId(const QString &threadId)
{
    const EngineServices::Context main = m_services.managedObjectContext();
    // The empty id must stop here: deleteDraft loops on this lookup, and a draft without a thread
    // must not lead it to unrelated ones.
    if (threadId.isEmpty() || !main)
        return nullptr;
    // "=", not LIKE: a thread id is an identifier, and "*" must not find every draft.
    const auto found = DataStoreService::resultsForRequestOfEntity(
        kDraftEntity, kThreadIdField, threadId, QStringLiteral("="), main);
    if (!found)
        return nullptr;
    for (platform::ManagedObject *record : *found) {
        auto *draft = dynamic_cast<Draft *>(record);
        // A nonzero outbox value marks a draft on its way out, which must be neither reopened nor
        // deleted as a leftover of its thread.
        if (draft && draft->outbox() == 0)
            return draft;
    }
    return nullptr;
}

void DraftStore::deleteDraft(Draft *draft)
{
    if (!draft || !draft->context())
        return;
    // Copied before the first deletion, because the loop still needs the id once the record is
    // gone.
    const QString threadId = draft->threadId();
    // With unsent drafts A, B and C in a thread, deleting A finds B, then C, then null, which ends
    // the loop. The draft passed in goes whatever its outbox value; the others go only when theirs
    // is 0.
    while (draft) {
        const EngineServices::Context context = draft->context()->shared_from_this();
        context->deleteObject(draft);
        if (m_services.dataStoreService())
            m_services.dataStoreService()->saveChangesToMoc(context);
        Draft *next = draftExistsForThreadId(threadId);
        // If the lookup still returns the record just deleted, stop, or the loop would never end.
        // Only the pointers are compared.
        if (next == draft)
            break;
        draft = next;
    }
}

} // namespace tarnwick
