#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tarnwick {

class Draft;
class EngineServices;
class SMTPServiceCoordinator;

// The compose windows' local drafts: records of the main context only, never sent to a server
// as drafts; and the coordinator's side of sending (deleting the sent draft, syncing Sent).
// Main thread.
class DraftStore final {
public:
    explicit DraftStore(EngineServices &services);

    // Writes the compose window's values into its draft (a new one when `draft` is null) and
    // saves the main context, unless nothing but the text body changed: then the draft is
    // returned untouched. `attachments` of nullopt leaves the stored paths as they are.
    Draft *saveDraft(Draft *draft, const QString &from, const QString &to, const QString &cc,
                     const QString &bcc, const QString &subject, const QString &body,
                     const QString &textBody, const std::optional<QStringList> &attachments,
                     const QString &inReplyTo, const QString &threadId, const QString &replyType,
                     const QString &signature);
    // A null and an empty text are equal.
    static bool stringsAreDifferent(const QString &string, const QString &from);
    static bool attachmentsNeedSaving(const std::optional<QStringList> &attachments,
                                      const QStringList &from);
    // The first draft of the thread that is not being sent; null for an empty id. The id is
    // matched exactly, never as a pattern.
    Draft *draftExistsForThreadId(const QString &threadId);
    // Deletes the draft and every other unsent draft of its thread, saving after each.
    void deleteDraft(Draft *draft);
    // What the sending service asks of the coordinator; holds the coordinator weakly.
    std::shared_ptr<SMTPServiceCoordinator> smtpServiceCoordinator();

private:
    EngineServices &m_services;
    std::shared_ptr<SMTPServiceCoordinator> m_sendingCoordinator;
};

} // namespace tarnwick
