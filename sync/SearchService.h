#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tarnwick::platform {
class ManagedObjectContext;
class Predicate;
} // namespace tarnwick::platform

namespace tarnwick {

class AddressBookCache;
class EngineServices;
class Message;

// The search field's local predicate and its server search, the subject search, and the
// address suggestions of the compose windows (stored contacts, then the address book).
// Fetches run on private contexts of the main context, one for subjects and one for contacts,
// kept from one keystroke to the next with their connections to the file; their threads do
// not give way to other work, as someone waits for their answers. Completions run on the
// main queue.
class SearchService final {
public:
    using SubjectsCompletion = std::function<void(std::optional<QList<Message *>> messages)>;
    using ContactSuggestions = QHash<QString, QString>;
    // Asked on the search's own thread just before it reads the store; false skips the read
    // (an answer nobody waits for, such as one for a text typed over since). Any thread.
    using StillWanted = std::function<bool()>;

    SearchService(EngineServices &services, std::shared_ptr<AddressBookCache> addressBook);

    // The thread-list predicate of the search field's text, which may start with one of the
    // qualifiers "subject:", "from:", "with:", "to:", "all:" or "mid:". Pure; any thread.
    static platform::Predicate searchPredicateForRawString(const QString &rawString);
    // Searches every folder confirmed on the server of every account ("subject:" and "from:"
    // by those fields, "with:" not at all, anything else as text); hits arrive in the store.
    void searchServerForRawString(const QString &rawString);
    // Messages of the main context whose subject contains the text, newest first; nullopt
    // when the fetch failed or was skipped. At once for an empty text.
    void searchSubjects(const QString &text, int max, SubjectsCompletion completion,
                        StillWanted wanted = {});
    // Address -> name for contacts and address-book people, group name -> group name for
    // address-book groups; empty when skipped. At once for an empty text.
    void searchContacts(const QString &text, int max, bool includeAddressBook,
                        std::function<void(ContactSuggestions suggestions)> completion,
                        StillWanted wanted = {});

private:
    enum class Kind { Subjects, Contacts };
    // The kind's context over the engine's main context now; null without one. Any thread.
    std::shared_ptr<platform::ManagedObjectContext> suggestionContext(Kind kind);

    EngineServices &m_services;
    std::shared_ptr<AddressBookCache> m_addressBook;
    struct Kept {
        std::weak_ptr<platform::ManagedObjectContext> main; // what the context was made over
        std::shared_ptr<platform::ManagedObjectContext> context;
        int uses = 0;
    };
    std::mutex m_keptMutex;
    Kept m_kept[2];
};

} // namespace tarnwick
