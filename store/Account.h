#pragma once

#include "rules/AccountInterface.h"
#include "store/StoreRecord.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

namespace tarnwick {

class Contact;
class Folder;
class Thread;

// One mail account: its server settings and the local paths of its category folders. Keyed by
// `address` (not enforced by the store). Read and written on its context's queue only.
class Account final : public StoreRecord, public AccountInterface {
public:
    static QString entityName() { return QStringLiteral("Account"); }

    QString address() const override;
    void setAddress(const QString &value);
    QString name() const;
    void setName(const QString &value);
    QString accountName() const;
    void setAccountName(const QString &value);
    QString server() const;
    void setServer(const QString &value);
    int port() const;
    void setPort(int value);
    QString username() const;
    void setUsername(const QString &value);
    int connectionType() const;
    void setConnectionType(int value);
    int authType() const;
    void setAuthType(int value);
    // Set means "a certificate the user accepted is pinned"; the pin itself is beside it.
    bool ignoreCert() const;
    void setIgnoreCert(bool value);
    // Lower-case hex SHA-256 of the IMAP server's accepted leaf certificate, or empty.
    QString imapCertificatePin() const;
    void setImapCertificatePin(const QString &value);
    QString smtpServer() const;
    void setSmtpServer(const QString &value);
    int smtpPort() const;
    void setSmtpPort(int value);
    QString smtpUsername() const;
    void setSmtpUsername(const QString &value);
    int smtpConnectionType() const;
    void setSmtpConnectionType(int value);
    int smtpAuthType() const;
    void setSmtpAuthType(int value);
    bool smtpIgnoreCert() const;
    void setSmtpIgnoreCert(bool value);
    QString smtpCertificatePin() const;
    void setSmtpCertificatePin(const QString &value);
    QString namespacePrefix() const override;
    void setNamespacePrefix(const QString &value);
    QString namespaceDelimiter() const override;
    void setNamespaceDelimiter(const QString &value);
    QString inboxFolderPath() const override;
    void setInboxFolderPath(const QString &value);
    QString reviewFolderPath() const override;
    void setReviewFolderPath(const QString &value);
    QString completeFolderPath() const override;
    void setCompleteFolderPath(const QString &value);
    QString sentFolderPath() const override;
    void setSentFolderPath(const QString &value);
    QString deletedFolderPath() const override;
    void setDeletedFolderPath(const QString &value);
    QString pastDueFolderPath() const override;
    void setPastDueFolderPath(const QString &value);
    QString signature() const;
    void setSignature(const QString &value);
    QString generic1() const;
    void setGeneric1(const QString &value);
    QString generic2() const;
    void setGeneric2(const QString &value);
    QString generic3() const;
    void setGeneric3(const QString &value);
    QString generic4() const;
    void setGeneric4(const QString &value);
    QString pathRoot() const;
    void setPathRoot(const QString &value);
    QString folderPrefix() const;
    void setFolderPrefix(const QString &value);
    QString folderSuffix() const;
    void setFolderSuffix(const QString &value);
    int attribute() const;
    void setAttribute(int value);
    int usesIMAP() const;
    void setUsesIMAP(int value);
    int usesSMTP() const;
    void setUsesSMTP(int value);
    QString serverFolderName(const QString &localPath) const override;
    // Local path to server name, for the folders whose server name does not round-trip
    // (see AccountInterface); replaces what was kept before.
    void setServerFolderNames(const QHash<QString, QString> &names);

    QList<Folder *> folders() const;
    void setFolders(const QList<Folder *> &members);
    void addFoldersObject(Folder *member);
    void removeFoldersObject(Folder *member);
    QList<Contact *> alias() const;
    void setAlias(const QList<Contact *> &members);
    void addAliasObject(Contact *member);
    void removeAliasObject(Contact *member);
    Contact *contact() const;
    void setContact(Contact *value);
    Thread *threads() const;
    void setThreads(Thread *value);

    QList<Contact *> aliasContactObjects() const;
    // The local path of the folder the server flags as holding all mail; kept in `generic1`.
    QString allMailFolderPath() const;
    void setAllMailFolderPath(const QString &path);
};

} // namespace tarnwick
