/*
 * Keeps two keychain items per account address, told apart only by their service name. The public
 * methods pick the service, and the private helpers make the keychain calls, log what went wrong
 * and turn keychain errors into this class's own. Passwords are not cached, so each read asks the
 * keychain again.
 */
#include "mail/KeychainPasswords.h"

#include <QDebug>

namespace tarnwick {
namespace {

// Every failure carries the same domain and code, so callers can tell them apart only by the
// detail text.
Error failure(const QString &detail)
{
    return Error{QString(KeychainPasswords::errorDomain), KeychainPasswords::errorCode, detail};
}

} // namespace

// Only a reference is kept, so the keychain must outlive this object.
KeychainPasswords::KeychainPasswords(platform::Keychain &keychain)
    : m_keychain(keychain)
{
}

std::optional<QString> KeychainPasswords::passwordForAccount(const QString &address) const
{
    return read(QString(imapService), address);
}

std::optional<QString> KeychainPasswords::passwordForSMTPAccount(const QString &address) const
{
    return read(QString(smtpService), address);
}

Status KeychainPasswords::setPassword(const QString &password, const QString &address)
{
    return write(QString(imapService), password, address);
}

Status KeychainPasswords::setPasswordForSMTPAccount(const QString &password, const QString &address)
{
    return write(QString(smtpService), password, address);
}

Status KeychainPasswords::removePasswords(const QString &address)
{
    if (address.isEmpty())
        return failure(QStringLiteral("The account has no address"));
    // Both removals run before either result is examined, so a failure on the IMAP item still lets
    // the SMTP item go. If both fail, the IMAP error is returned and the SMTP one appears only in
    // the log.
    Status imap = remove(QString(imapService), address);
    Status smtp = remove(QString(smtpService), address);
    return imap ? imap : smtp;
}

std::optional<QString> KeychainPasswords::read(const QString &service, const QString &address) const
{
    if (address.isEmpty())
        return std::nullopt;
    Result<QString> password = m_keychain.readPassword(service, address);
    if (!password) {
        // A missing item is an ordinary answer and stays out of the log.
        if (password.error().code != platform::Keychain::ItemNotFound)
            qWarning().noquote() << "Could not read the" << service << "password of" << address
                                 << "from the keychain:" << password.error().description;
        return std::nullopt;
    }
    return password.value();
}

// One write that replaces the old password: deleting it first would lose it whenever the
// new one then failed to be stored.
Status KeychainPasswords::write(const QString &service, const QString &password,
                                const QString &address)
{
    if (address.isEmpty())
        return failure(QStringLiteral("The account has no address"));
    // Comes after the address check because remove() does not check the address itself.
    if (password.isEmpty())
        return remove(service, address);
    // A Status holds a value only on failure, so this branch is the error path.
    if (Status written = m_keychain.setPassword(service, address, password)) {
        qWarning().noquote() << "Could not store the" << service << "password of" << address
                             << "in the keychain:" << written->description;
        return failure(written->description);
    }
    return std::nullopt;
}

Status KeychainPasswords::remove(const QString &service, const QString &address)
{
    Status removed = m_keychain.deletePassword(service, address);
    if (!removed || removed->code == platform::Keychain::ItemNotFound)
        return std::nullopt;
    qWarning().noquote() << "Could not remove the" << service << "password of" << address
                         << "from the keychain:" << removed->description;
    return failure(removed->description);
}

} // namespace tarnwick
