#pragma once

#include "platform/Error.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace tarnwick {

class Draft;
class TarnwickService;
class Thread;

// What a compose window asks of the accounts, the sending service and the address book
// without reaching into them: the From entries and their signatures, the reply address of a
// thread, the send itself and the people the window adds to the book. Main thread; records
// are the main context's.
class ComposeFacade final {
public:
    // One picture of the message sent as a related part that the HTML names by content id.
    struct InlinePart {
        QString filePath;
        QString contentId;
        QString mimeType;
    };
    using Completion = std::function<void(Status error)>;

    explicit ComposeFacade(TarnwickService &engine);

    // Each account address in lower case, sorted without regard to case, each followed by its
    // aliases written "- " and the alias. Empty without accounts.
    QStringList fromAddressesAndAliases() const;
    // The signature of a From entry (an address, or "- " and an alias); the default text when
    // neither the account nor the alias has one.
    QString signatureForAddressOrAlias(const QString &addressOrAlias) const;
    // The From entry a reply in the thread should use; empty when none fits.
    QString replyFromAddressForThread(const Thread *thread) const;

    // Hands the message to the sending service and returns at once. `completion` runs later,
    // once, on the main thread. Reply kinds 1 to 3 answer `referenceMessageId`. A picture
    // that cannot be read fails the send before anything leaves.
    void sendMessage(const QString &subject, const QString &fromAddress, const QString &to,
                     const QString &cc, const QString &bcc, const QString &html,
                     const QString &text, const QStringList &attachments,
                     const QList<InlinePart> &inlineParts, int replyType,
                     const QString &referenceMessageId, Draft *draft, Completion completion);

    // Adds a person with one address to the coordinator's address book; the address map the
    // coordinator keeps is read again afterwards.
    Status addPersonToAddressBook(const QString &email, const QString &firstName,
                                  const QString &lastName);

private:
    TarnwickService &m_engine;
};

} // namespace tarnwick
