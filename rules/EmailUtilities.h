#pragma once

#include "rules/AccountInterface.h"
#include "rules/AccountTitle.h"
#include "rules/CategoryType.h"
#include "rules/ContactInterface.h"
#include "rules/ContactText.h"
#include "rules/FolderTree.h"
#include "rules/MailKindMessage.h"
#include "rules/MessageGrouping.h"
#include "rules/ProviderDetection.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace tarnwick {

// The mail rules every part applies, in one place: categories and their folders, reminder
// days, folder path forms, refresh keys, mail kinds, address checks and contact texts. A
// facade over CategoryTable, ReviewDays, FolderPathForms, RefreshKey, MailKindHeuristics,
// AddressChecks and ContactText; stateless, callable on any thread (records are read on the
// caller's thread, which must own them).
class EmailUtilities final {
public:
    // Categories.
    static std::optional<QString> stringTitleForCategory(int category);
    static std::optional<QString> folderPathForCategory(int category,
                                                        const AccountInterface &account);
    static int categoryForFolderPath(const QString &localPath, const AccountInterface &account);

    // Reminder days. Nullopt for an invalid date.
    static std::optional<QString> folderPathForReviewOnDate(const QDateTime &date);
    static std::optional<QDateTime> dateForReviewByDateFolderPath(const QString &genericPath);
    // The start of the date's day in the user's calendar and time zone; nullopt (and a
    // warning) for an invalid date, which is a caller's mistake.
    static std::optional<QDateTime> midnightOnDate(const QDateTime &date);

    // Folder path forms.
    static QString folderPath(const QString &path, const QString &separator);
    static QString folderPathWithRoot(const QString &genericPath, const QString &prefix,
                                      const QString &separator);
    static QString folderPath(const QString &genericPath, const AccountInterface &account);
    static QString folderPathWithoutRoot(const QString &localPath, const QString &prefix,
                                         const QString &separator);
    static QString standardizedFolderPath(const QString &localPath,
                                          const AccountInterface &account);
    static QString encodedForServerFolderPath(const QString &localPath, const QString &prefix,
                                              const QString &delimiter);
    static QString encodedForServerFolderPath(const QString &localPath,
                                              const AccountInterface &account);
    static QString decodedForLocalFolderPath(const QString &serverPath, const QString &prefix,
                                             const QString &delimiter);
    static QString decodedForLocalFolderPath(const QString &serverPath,
                                             const AccountInterface &account);
    static QString genericFolderPathForPredicate(const QString &path);

    // Folder trees and pickers (FolderTree's rules), over the account's records and namespace.
    template<FolderRecordRef Ref>
    static FolderTree::Level<Ref> nestedAllNonTWFoldersForAccount(const AccountInterface &account,
                                                                  const std::vector<Ref> &folders)
    {
        return FolderTree::nested(folders, account.namespacePrefix(), account.namespaceDelimiter());
    }
    template<FolderRecordRef Ref>
    static std::vector<FolderTree::Item<Ref>> convertDictionary(const FolderTree::Level<Ref> &tree)
    {
        return FolderTree::outline(tree);
    }
    template<FolderRecordRef Ref>
    static std::vector<Ref> allNonTWFoldersFromFolders(const std::vector<Ref> &folders)
    {
        return FolderTree::withoutHiddenFolders(folders);
    }
    static QStringList allNonTWFolderPathsFromFolderPaths(const QStringList &paths);
    static QStringList folderPathsToChooseFromForFolderPaths(const QStringList &paths, int category,
                                                             bool defaultAtBottom,
                                                             const AccountInterface &account);
    template<FolderRecordRef Ref>
    static QStringList folderPathsToChooseFromForFolders(const std::vector<Ref> &folders,
                                                         int category,
                                                         const AccountInterface &account)
    {
        return FolderTree::pickerPaths(folders, category, account);
    }

    // Refresh keys.
    // Avatars (Avatar's rules): the public avatar service's https address of a person, from
    // the application's settings, and the initials shown when there is no picture.
    static QUrl getGravatarURL(const QString &email);
    static QString generateInitialsString(const QString &name, const QString &email);

    static QString keyForCategory(int category, const QString &folder, const QString &account);
    static QString keyForCategory(int category, const QString &folder, const QString &account,
                                  const QString &type);

    // Message grouping: by the local path of each message's folder, and by the address of
    // that folder's account.
    template<MessageRef Ref>
    static std::unordered_map<QString, std::vector<Ref>>
    messagesByFromFolder(const std::vector<Ref> &messages)
    {
        return groupMessagesByFolder(messages);
    }
    template<MessageRef Ref>
    static std::unordered_map<QString, std::vector<Ref>>
    messagesByAccountAddress(const std::vector<Ref> &messages)
    {
        return groupMessagesByAccountAddress(messages);
    }

    // Mail kinds; a positive answer marks the message's `specialHeader`.
    static bool isUpdate(MailKindMessage &message);
    static bool isNewsletter(MailKindMessage &message);
    static bool isAnyKindOfJunk(MailKindMessage &message);

    // Address checks and contact texts.
    static bool badAddress(const QString &address);
    static QStringList badAddressesInTo(const QString &to, const QString &cc, const QString &bcc);
    static QString badAddressesErrorStringInTo(const QString &to, const QString &cc,
                                               const QString &bcc);
    static QString stringOfContacts(const ContactText::Senders &senders, bool firstNameOnly);
    static QString composeStyleStringForContacts(const QList<const ContactInterface *> &contacts);
    template<class C>
    static QString composeStyleStringForContacts(const QList<C *> &contacts)
    {
        return composeStyleStringForContacts(
            QList<const ContactInterface *>(contacts.begin(), contacts.end()));
    }

    // Mail providers and account titles. The provider is found by identifier, then by the
    // address, then by the domain's first mail exchanger; the first form blocks the caller for
    // the DNS question (bounded), the second answers on `replyQueue`.
    static std::optional<MailProvider> providerForEmail(const QString &address,
                                                        const QString &imapHostName,
                                                        const QString &providerTitle);
    static void providerForEmail(const QString &address, const QString &imapHostName,
                                 const QString &providerTitle, platform::DispatchQueue &replyQueue,
                                 QPointer<QObject> guard, ProviderDetection::Done update);
    static std::optional<QString>
    accountTitleForAddress(const QString &address, const AccountTitle::TitleInUse &titleInUse);
    static QString reformatTitle(const QString &text);

    EmailUtilities() = delete;
};

} // namespace tarnwick
