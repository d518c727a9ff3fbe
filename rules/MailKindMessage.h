#pragma once

#include <QString>

namespace tarnwick {

// What the mail-kind heuristics read of a message record, and the one mark they write. The
// store's message record implements it; read and written on its context's queue only.
class MailKindMessage {
public:
    virtual ~MailKindMessage() = default;

    // "UPDATE", "NEWSLETTER" or anything else (usually empty) for no mark.
    virtual QString specialHeader() const = 0;
    virtual void setSpecialHeader(const QString &mark) = 0;
    virtual QString fromAddress() const = 0;
    // The stored bodies; empty when no body has been fetched.
    virtual QString htmlBodyText() const = 0;
    virtual QString plainBodyText() const = 0;
    // Whether the message has any To, Cc, Bcc, sender or Reply-To contact.
    virtual bool hasRecipients() const = 0;
    // Whether either stored body has text.
    virtual bool hasBody() const = 0;
};

} // namespace tarnwick
