/*
 * Gives typed access to the fields of one stored mail account, which the StoreRecord base keeps
 * under text keys. A getter and its setter meet only through the same key literal, and the class
 * has no data members of its own. No setter here validates its value or touches a second field.
 * Two fields are more than a pass-through: the server folder names travel as one JSON text,
 * written by setServerFolderNames and parsed by serverFolderName, and the all-mail path is kept in
 * generic1.
 */
#include "store/Account.h"

#include "store/Contact.h"
#include "store/Folder.h"
#include "store/Thread.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace tarnwick {

QString Account::address() const
{
    return textValue(QStringLiteral("address"));
}

// Takes the text as given, with no trimming, case folding or look for another account of the same
// address; callers that find accounts by address must agree on one spelling.
void Account::setAddress(const QString &value)
{
    setTextValue(QStringLiteral("address"), value);
}

QString Account::name() const
{
    return textValue(QStringLiteral("name"));
}

void Account::setName(const QString &value)
{
    setTextValue(QStringLiteral("name"), value);
}

QString Account::accountName() const
{
    return textValue(QStringLiteral("accountName"));
}

void Account::setAccountName(const QString &value)
{
    setTextValue(QStringLiteral("accountName"), value);
}

QString Account::server() const
{
    return textValue(QStringLiteral("server"));
}

void Account::setServer(const QString &value)
{
    setTextValue(QStringLiteral("server"), value);
}

int Account::port() const
{
    return int(integerValue(QStringLiteral("port")));
}

// No range check: 0, a negative number or 70000 is handed on as readily as 993, so the limits of a
// port are the caller's to keep.
void Account::setPort(int value)
{
    setIntegerValue(QStringLiteral("port"), value);
}

QString Account::username() const
{
    return textValue(QStringLiteral("username"));
}

void Account::setUsername(const QString &value)
{
    setTextValue(QStringLiteral("username"), value);
}

int Account::connectionType() const
{
    return int(integerValue(QStringLiteral("connectionType")));
}

void Account::setConnectionType(int value)
{
    setIntegerValue(QStringLiteral("connectionType"), value);
}

int Account::authType() const
{
    return int(integerValue(QStringLiteral("authType")));
}

void Account::setAuthType(int value)
{
    setIntegerValue(QStringLiteral("authType"), value);
}

bool Account::ignoreCert() const
{
    return boolValue(QStringLiteral("ignoreCert"));
}

// Changes the flag alone. Accepting a certificate takes this call and setImapCertificatePin; with
// only one of them made, flag and pin disagree.
void Account::setIgnoreCert(bool value)
{
    setBoolValue(QStringLiteral("ignoreCert"), value);
}

QString Account::imapCertificatePin() const
{
    return textValue(QStringLiteral("imapCertificatePin"));
}

// Neither length nor hex form is checked and upper case is not folded, so the digest must arrive
// in lower case already.
void Account::setImapCertificatePin(const QString &value)
{
    setTextValue(QStringLiteral("imapCertificatePin"), value);
}

// The SMTP settings have keys of their own and none falls back to its IMAP counterpart: one login
// used for both servers has to be set in username and in smtpUsername.
QString Account::smtpServer() const
{
    return textValue(QStringLiteral("smtpServer"));
}

void Account::setSmtpServer(const QString &value)
{
    setTextValue(QStringLiteral("smtpServer"), value);
}

int Account::smtpPort() const
{
    return int(integerValue(QStringLiteral("smtpPort")));
}

void Account::setSmtpPort(int value)
{
    setIntegerValue(QStringLiteral("smtpPort"), value);
}

QString Account::smtpUsername() const
{
    return textValue(QStringLiteral("smtpUsername"));
}

void Account::setSmtpUsername(const QString &value)
{
    setTextValue(QStringLiteral("smtpUsername"), value);
}

int Account::smtpConnectionType() const
{
    return int(integerValue(QStringLiteral("smtpConnectionType")));
}

void Account::setSmtpConnectionType(int value)
{
    setIntegerValue(QStringLiteral("smtpConnectionType"), value);
}

int Account::smtpAuthType() const
{
    return int(integerValue(QStringLiteral("smtpAuthType")));
}

void Account::setSmtpAuthType(int value)
{
    setIntegerValue(QStringLiteral("smtpAuthType"), value);
}

bool Account::smtpIgnoreCert() const
{
    return boolValue(QStringLiteral("smtpIgnoreCert"));
}

void Account::setSmtpIgnoreCert(bool value)
{
    setBoolValue(QStringLiteral("smtpIgnoreCert"), value);
}

QString Account::smtpCertificatePin() const
{
    return textValue(QStringLiteral("smtpCertificatePin"));
}

void Account::setSmtpCertificatePin(const QString &value)
{
    setTextValue(QStringLiteral("smtpCertificatePin"), value);
}

QString Account::namespacePrefix() const
{
    return textValue(QStringLiteral("namespacePrefix"));
}

void Account::setNamespacePrefix(const QString &value)
{
    setTextValue(QStringLiteral("namespacePrefix"), value);
}

QString Account::namespaceDelimiter() const
{
    return textValue(QStringLiteral("namespaceDelimiter"));
}

void Account::setNamespaceDelimiter(const QString &value)
{
    setTextValue(QStringLiteral("namespaceDelimiter"), value);
}

QString Account::inboxFolderPath() const
{
    return textValue(QStringLiteral("inboxFolderPath"));
}

// Changes the path text only. The folders relation is not consulted, so a path that matches no
// Folder record is accepted; the other category paths below work alike.
void Account::setInboxFolderPath(const QString &value)
{
    setTextValue(QStringLiteral("inboxFolderPath"), value);
}

QString Account::reviewFolderPath() const
{
    return textValue(QStringLiteral("reviewFolderPath"));
}

void Account::setReviewFolderPath(const QString &value)
{
    setTextValue(QStringLiteral("reviewFolderPath"), value);
}

QString Account::completeFolderPath() const
{
    return textValue(QStringLiteral("completeFolderPath"));
}

void Account::setCompleteFolderPath(const QString &value)
{
    setTextValue(QStringLiteral("completeFolderPath"), value);
}

QString Account::sentFolderPath() const
{
    return textValue(QStringLiteral("sentFolderPath"));
}

void Account::setSentFolderPath(const QString &value)
{
    setTextValue(QStringLiteral("sentFolderPath"), value);
}

QString Account::deletedFolderPath() const
{
    return textValue(QStringLiteral("deletedFolderPath"));
}

void Account::setDeletedFolderPath(const QString &value)
{
    setTextValue(QStringLiteral("deletedFolderPath"), value);
}

QString Account::pastDueFolderPath() const
{
    return textValue(QStringLiteral("pastDueFolderPath"));
}

void Account::setPastDueFolderPath(const QString &value)
{
    setTextValue(QStringLiteral("pastDueFolderPath"), value);
}

QString Account::signature() const
{
    return textValue(QStringLiteral("signature"));
}

void Account::setSignature(const QString &value)
{
    setTextValue(QStringLiteral("signature"), value);
}

QString Account::generic1() const
{
    return textValue(QStringLiteral("generic1"));
}

void Account::setGeneric1(const QString &value)
{
    setTextValue(QStringLiteral("generic1"), value);
}

QString Account::generic2() const
{
    return textValue(QStringLiteral("generic2"));
}

void Account::setGeneric2(const QString &value)
{
    setTextValue(QStringLiteral("generic2"), value);
}

QString Account::generic3() const
{
    return textValue(QStringLiteral("generic3"));
}

void Account::setGeneric3(const QString &value)
{
    setTextValue(QStringLiteral("generic3"), value);
}

QString Account::generic4() const
{
    return textValue(QStringLiteral("generic4"));
}

void Account::setGeneric4(const QString &value)
{
    setTextValue(QStringLiteral("generic4"), value);
}

QString Account::pathRoot() const
{
    return textValue(QStringLiteral("pathRoot"));
}

void Account::setPathRoot(const QString &value)
{
    setTextValue(QStringLiteral("pathRoot"), value);
}

QString Account::folderPrefix() const
{
    return textValue(QStringLiteral("folderPrefix"));
}

void Account::setFolderPrefix(const QString &value)
{
    setTextValue(QStringLiteral("folderPrefix"), value);
}

QString Account::folderSuffix() const
{
    return textValue(QStringLiteral("folderSuffix"));
}

void Account::setFolderSuffix(const QString &value)
{
    setTextValue(QStringLiteral("folderSuffix"), value);
}

// Looks one local path up in the stored JSON object. The whole text is parsed anew on each call,
// so a loop over many folders pays for the full map every time.
QString Account::serverFolderName(const QString &localPath) const
{
    const QString names = textValue(QStringLiteral("serverFolderNames"));
    if (names.isEmpty())
        return {};
    // Unparsable text gives a null document and so an empty object; a missing key or a value that
    // is no string gives an empty toString(). Each of these looks to the caller like a name stored
    // empty.
    return QJsonDocument::fromJson(names.toUtf8()).object().value(localPath).toString();
}

void Account::setServerFolderNames(const QHash<QString, QString> &names)
{
    QJsonObject object;
    // QHash walks its entries in no fixed order, but QJsonObject keeps keys sorted, so equal maps
    // give equal text: b=y and a=x become {"a":"x","b":"y"} either way. The comparison below
    // relies on this.
    for (auto it = names.begin(); it != names.end(); ++it)
        object.insert(it.key(), it.value());
    // An empty map becomes empty text, not "{}", which lets serverFolderName return before
    // parsing.
    const QString text =
        object.isEmpty() ? QString()
                         : QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    // Setting the same names again does not call the setter. A null and an empty QString compare
    // equal, so clearing a map that is already empty is skipped too.
    if (text != textValue(QStringLiteral("serverFolderNames")))
        setTextValue(QStringLiteral("serverFolderNames"), text);
}

int Account::attribute() const
{
    return int(integerValue(QStringLiteral("attribute")));
}

void Account::setAttribute(int value)
{
    setIntegerValue(QStringLiteral("attribute"), value);
}

int Account::usesIMAP() const
{
    return int(integerValue(QStringLiteral("usesIMAP")));
}

void Account::setUsesIMAP(int value)
{
    setIntegerValue(QStringLiteral("usesIMAP"), value);
}

int Account::usesSMTP() const
{
    return int(integerValue(QStringLiteral("usesSMTP")));
}

void Account::setUsesSMTP(int value)
{
    setIntegerValue(QStringLiteral("usesSMTP"), value);
}

QList<Folder *> Account::folders() const
{
    return toManyRecords<Folder>(QStringLiteral("folders"));
}

// Hands over the complete new membership; for a single folder use the add and remove calls. The
// list is rebuilt from iterators because a QList of one pointer type does not convert to a QList
// of another.
void Account::setFolders(const QList<Folder *> &members)
{
    replaceToMany(QStringLiteral("folders"), {members.begin(), members.end()});
}

void Account::addFoldersObject(Folder *member)
{
    addToMany(QStringLiteral("folders"), member);
}

void Account::removeFoldersObject(Folder *member)
{
    removeFromMany(QStringLiteral("folders"), member);
}

// A list of Contact records, despite the singular name.
QList<Contact *> Account::alias() const
{
    return toManyRecords<Contact>(QStringLiteral("alias"));
}

void Account::setAlias(const QList<Contact *> &members)
{
    replaceToMany(QStringLiteral("alias"), {members.begin(), members.end()});
}

void Account::addAliasObject(Contact *member)
{
    addToMany(QStringLiteral("alias"), member);
}

void Account::removeAliasObject(Contact *member)
{
    removeFromMany(QStringLiteral("alias"), member);
}

Contact *Account::contact() const
{
    return toOneRecord<Contact>(QStringLiteral("contact"));
}

void Account::setContact(Contact *value)
{
    setToOne(QStringLiteral("contact"), value);
}

// A single Thread record, despite the plural name.
Thread *Account::threads() const
{
    return toOneRecord<Thread>(QStringLiteral("threads"));
}

void Account::setThreads(Thread *value)
{
    setToOne(QStringLiteral("threads"), value);
}

// The same list as alias(), under a second name.
QList<Contact *> Account::aliasContactObjects() const
{
    return alias();
}

QString Account::allMailFolderPath() const
{
    return generic1();
}

// Overwrites generic1, and a later setGeneric1 replaces this path in turn, so that field is not
// free for other use on an account.
void Account::setAllMailFolderPath(const QString &path)
{
    setGeneric1(path);
}

} // namespace tarnwick
