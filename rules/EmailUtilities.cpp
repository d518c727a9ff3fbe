/*
 * Offers the mail rules through one class: each method hands its arguments to the rule class that
 * does the work and returns that class's answer, keeping no state here. The conversions to and
 * from local folder paths come in pairs, one taking prefix and delimiter and one reading both from
 * an account. The exception to plain forwarding is encodedForServerFolderPath with an account,
 * which first asks the account for the server's own name. Change a rule in the class that holds
 * it, not here, since CategoryTable for one calls FolderPathForms directly.
 */
#include "EmailUtilities.h"

#include "AddressChecks.h"
#include "Avatar.h"
#include "CategoryTable.h"
#include "FolderPathForms.h"
#include "FolderTree.h"
#include "MailKindHeuristics.h"
#include "RefreshKey.h"
#include "ReviewDays.h"

namespace tarnwick {

std::optional<QString> EmailUtilities::stringTitleForCategory(int category)
{
    return CategoryTable::title(category);
}

// An empty path and nullopt differ: the Inbox can come back empty when the account holds no path
// for it, while nullopt means that there is no folder to name.
std::optional<QString> EmailUtilities::folderPathForCategory(int category,
                                                             const AccountInterface &account)
{
    return CategoryTable::folderPath(category, account);
}

// Not a full inverse of folderPathForCategory: the folder of CategoryTodaysReminders comes back as
// CategoryUpcomingReminders, because the way back only sees that the path names a day.
int EmailUtilities::categoryForFolderPath(const QString &localPath, const AccountInterface &account)
{
    return CategoryTable::categoryForFolderPath(localPath, account);
}

QStringList EmailUtilities::allNonTWFolderPathsFromFolderPaths(const QStringList &paths)
{
    return FolderTree::withoutHiddenPaths(paths);
}

QStringList EmailUtilities::folderPathsToChooseFromForFolderPaths(const QStringList &paths,
                                                                  int category,
                                                                  bool defaultAtBottom,
                                                                  const AccountInterface &account)
{
    return FolderTree::pickerPaths(paths, category, defaultAtBottom, account);
}

std::optional<QString> EmailUtilities::folderPathForReviewOnDate(const QDateTime &date)
{
    return ReviewDays::folderPathForMoment(date);
}

// Takes the generic form: nothing is converted here, so pass a local path through
// standardizedFolderPath first, as CategoryTable does with the same conversion.
std::optional<QDateTime> EmailUtilities::dateForReviewByDateFolderPath(const QString &genericPath)
{
    return ReviewDays::dayStartForFolderPath(genericPath);
}

std::optional<QDateTime> EmailUtilities::midnightOnDate(const QDateTime &date)
{
    return ReviewDays::midnightOnDate(date);
}

// The second argument's type picks the overload: a separator text leads here and uses no prefix,
// an account leads to the full conversion into local form.
QString EmailUtilities::folderPath(const QString &path, const QString &separator)
{
    return FolderPathForms::withSeparator(path, separator);
}

QString EmailUtilities::folderPathWithRoot(const QString &genericPath, const QString &prefix,
                                           const QString &separator)
{
    return FolderPathForms::genericToLocal(genericPath, prefix, separator);
}

QString EmailUtilities::folderPath(const QString &genericPath, const AccountInterface &account)
{
    return FolderPathForms::genericToLocal(genericPath, account.namespacePrefix(),
                                           account.namespaceDelimiter());
}

QString EmailUtilities::folderPathWithoutRoot(const QString &localPath, const QString &prefix,
                                              const QString &separator)
{
    return FolderPathForms::localToGeneric(localPath, prefix, separator);
}

QString EmailUtilities::standardizedFolderPath(const QString &localPath,
                                               const AccountInterface &account)
{
    return FolderPathForms::localToGeneric(localPath, account.namespacePrefix(),
                                           account.namespaceDelimiter());
}

// Has no account to ask, so a folder that the server listed in invalid modified UTF-7 is encoded
// like any other; use the account overload where one is at hand.
QString EmailUtilities::encodedForServerFolderPath(const QString &localPath, const QString &prefix,
                                                   const QString &delimiter)
{
    return FolderPathForms::localToServer(localPath, prefix, delimiter);
}

QString EmailUtilities::encodedForServerFolderPath(const QString &localPath,
                                                   const AccountInterface &account)
{
    // The server's own name wins, as encoding such a path would address another folder.
    // AccountValues keeps the default, which is empty, and so always takes the encoding below.
    if (QString raw = account.serverFolderName(localPath); !raw.isEmpty())
        return raw;
    return FolderPathForms::localToServer(localPath, account.namespacePrefix(),
                                          account.namespaceDelimiter());
}

QString EmailUtilities::decodedForLocalFolderPath(const QString &serverPath, const QString &prefix,
                                                  const QString &delimiter)
{
    return FolderPathForms::serverToLocal(serverPath, prefix, delimiter);
}

QString EmailUtilities::decodedForLocalFolderPath(const QString &serverPath,
                                                  const AccountInterface &account)
{
    return FolderPathForms::serverToLocal(serverPath, account.namespacePrefix(),
                                          account.namespaceDelimiter());
}

QString EmailUtilities::genericFolderPathForPredicate(const QString &path)
{
    return FolderPathForms::matchPattern(path);
}

// Passes no settings, so the shared ones supply the service base; with none set, or one that is
// not https, the URL is empty and must not be fetched.
QUrl EmailUtilities::getGravatarURL(const QString &email)
{
    return Avatar::getGravatarURL(email);
}

QString EmailUtilities::generateInitialsString(const QString &name, const QString &email)
{
    return Avatar::generateInitialsString(name, email);
}

QString EmailUtilities::keyForCategory(int category, const QString &folder, const QString &account)
{
    return RefreshKey::forTarget(category, folder, account);
}

QString EmailUtilities::keyForCategory(int category, const QString &folder, const QString &account,
                                       const QString &type)
{
    return RefreshKey::forTarget(category, folder, account, type);
}

// The message is passed by non-const reference here and in the next two checks, so a call can
// change it; do not share one message between threads during a check.
bool EmailUtilities::isUpdate(MailKindMessage &message)
{
    return MailKindHeuristics::isUpdate(message);
}

bool EmailUtilities::isNewsletter(MailKindMessage &message)
{
    return MailKindHeuristics::isNewsletter(message);
}

bool EmailUtilities::isAnyKindOfJunk(MailKindMessage &message)
{
    return MailKindHeuristics::isAnyKindOfJunk(message);
}

bool EmailUtilities::badAddress(const QString &address)
{
    return AddressChecks::badAddress(address);
}

QStringList EmailUtilities::badAddressesInTo(const QString &to, const QString &cc,
                                             const QString &bcc)
{
    return AddressChecks::badAddresses(to, cc, bcc);
}

QString EmailUtilities::badAddressesErrorStringInTo(const QString &to, const QString &cc,
                                                    const QString &bcc)
{
    return AddressChecks::badAddressesErrorString(to, cc, bcc);
}

QString EmailUtilities::stringOfContacts(const ContactText::Senders &senders, bool firstNameOnly)
{
    return ContactText::stringOfContacts(senders, firstNameOnly);
}

QString
EmailUtilities::composeStyleStringForContacts(const QList<const ContactInterface *> &contacts)
{
    return ContactText::composeStyleString(contacts);
}

// The IMAP host name does not take part in finding the provider.
std::optional<MailProvider> EmailUtilities::providerForEmail(const QString &address,
                                                             const QString &,
                                                             const QString &providerTitle)
{
    return ProviderDetection::provider(address, providerTitle);
}

// The host name is ignored here as well. The answer goes to update, not to the caller; guard is a
// QPointer, which turns null when its object is destroyed, so the receiver's end can be noticed.
void EmailUtilities::providerForEmail(const QString &address, const QString &,
                                      const QString &providerTitle,
                                      platform::DispatchQueue &replyQueue, QPointer<QObject> guard,
                                      ProviderDetection::Done update)
{
    ProviderDetection::start(address, providerTitle, replyQueue, guard, std::move(update));
}

// Nullopt comes back when the address lacks "@" or its domain has no dot, as in "anna@localhost";
// the caller then has to choose a title itself.
std::optional<QString>
EmailUtilities::accountTitleForAddress(const QString &address,
                                       const AccountTitle::TitleInUse &titleInUse)
{
    return AccountTitle::forAddress(address, titleInUse);
}

QString EmailUtilities::reformatTitle(const QString &text)
{
    return AccountTitle::reformat(text);
}

} // namespace tarnwick
