#pragma once

#include "maillib/mime/Address.h"
#include "maillib/mime/Attachment.h"
#include "maillib/mime/MessageBuilder.h"
#include "platform/Error.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace tarnwick::maillib {
class SmtpSession;
}

namespace tarnwick {

class Account;
class AccountService;
class DataStoreService;
class Draft;
class ErrorSheetPresenter;
class IMAPService;
class Message;
class SentFolderAppender;
class SMTPServiceCoordinator;
class SMTPServiceDelegate;

// Sends what the compose window wrote and keeps the Sent folder right on both sides: a read
// copy goes into the local Sent folder before the SMTP send, and after a successful send the
// message is appended to the server's Sent folder with \Seen, the copy takes the server's
// UID and the Sent folder is fetched again. A failed send puts the draft back, removes the
// copy and tells the user through the error presenter; a failed append is reported and its
// copy stays marked in the store for the next retryPendingAppends() (the coordinator calls it
// at launch and at each all-accounts sync), in this run or a later one.
//
// One instance, created and wired by the coordinator. Main thread only; completions run on
// the main thread, exactly once, never inside the call that started them.
class SMTPService final : public QObject {
    Q_OBJECT

public:
    using Completion = std::function<void(Status error)>;

    static constexpr QLatin1String noAccountErrorDomain{"No account matches that address"};
    static constexpr int noAccountErrorCode = 12;

    explicit SMTPService(QObject *parent = nullptr);
    ~SMTPService() override;

    // Set once by the coordinator right after construction; not owned.
    void setAccountService(AccountService *service);
    AccountService *accountService() const { return m_accountService; }
    void setImapService(IMAPService *service);
    IMAPService *imapService() const { return m_imapService; }
    void setDataStoreService(DataStoreService *service);
    DataStoreService *dataStoreService() const { return m_dataStoreService; }
    void setEmailService(std::shared_ptr<SMTPServiceCoordinator> coordinator);
    SMTPServiceCoordinator *emailService() const { return m_emailService.get(); }
    // Weak: reports to a delegate or presenter that is gone are dropped.
    void setDelegate(std::weak_ptr<SMTPServiceDelegate> delegate);
    void setErrorPresenter(std::weak_ptr<ErrorSheetPresenter> presenter);

    // Sends a message whose To, Cc and Bcc are address lists as the user typed them. The
    // HTML body, when not empty, is sent with a generated text alternative and `text` is not
    // used. Reply kinds 1 to 3 with a message id answer that message (In-Reply-To,
    // References). Attached files the store wrote go by the names their records keep.
    // `draft` (main context) is in the outbox while the send runs. Answers the
    // built message, or nothing when nothing was sent: no account has the sender address
    // (the completion gets domain noAccountErrorDomain, code 12), an attachment could not
    // be read, or the account cannot log in. An OAuth account whose token is being
    // refreshed sends when the refresh answers; the message is answered at once all the same.
    std::optional<maillib::MessageBuilder>
    sendMessage(const QString &subject, const QString &fromAddress, const QString &to,
                const QString &cc, const QString &bcc, const QString &html, const QString &text,
                const QStringList &attachments, const QList<maillib::Attachment> &inlineAttachments,
                int replyType, const QString &referenceMessageId, Draft *draft,
                Completion completion);
    // The same with parsed recipients and the text body before the HTML body.
    std::optional<maillib::MessageBuilder>
    sendMessage(const QString &subject, const QString &fromAddress,
                const QList<maillib::Address> &to, const QList<maillib::Address> &cc,
                const QList<maillib::Address> &bcc, const QString &textBody,
                const QString &htmlBody, const QStringList &attachments,
                const QList<maillib::Attachment> &inlineAttachments, int replyType,
                const QString &referenceMessageId, Draft *draft, Completion completion);

    // Appends the sent message's bytes to the account's Sent folder (local form) and gives
    // the Sent copy (queued context) the server's UID. Records are read on their queue.
    void saveMessage(Message *sentCopy, const QByteArray &data, Account *account,
                     const QString &folderPath);

    // Appends again what failed to reach the server's Sent folder, in this run or an earlier.
    void retryPendingAppends();
    int pendingAppendCount() const;

private:
    struct Send;

    // Files the Sent copy and hands the message to the SMTP server.
    void transmit(const std::shared_ptr<Send> &send,
                  const std::shared_ptr<maillib::SmtpSession> &session);
    void noSession(const std::shared_ptr<Send> &send);
    void fail(const std::shared_ptr<Send> &send, const Error &error, const QString &description);
    void finish(const std::shared_ptr<Send> &send, const Status &error);
    void presentError(const QString &title, const QString &description, bool alwaysShow);
    std::shared_ptr<SMTPServiceDelegate> delegate() const { return m_delegate.lock(); }

    AccountService *m_accountService = nullptr;
    IMAPService *m_imapService = nullptr;
    DataStoreService *m_dataStoreService = nullptr;
    std::shared_ptr<SMTPServiceCoordinator> m_emailService;
    std::weak_ptr<SMTPServiceDelegate> m_delegate;
    std::weak_ptr<ErrorSheetPresenter> m_errorPresenter;
    std::unique_ptr<SentFolderAppender> m_appender;
};

} // namespace tarnwick
