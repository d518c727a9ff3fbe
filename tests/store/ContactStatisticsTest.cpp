#include "SavingFixture.h"
#include "store/Contact.h"
#include "store/DataStoreService.h"

#include <map>
#include <utility>

namespace tarnwick {
namespace {

using Counts = std::map<std::string, std::pair<int, int>>; // email -> (from, to)

class ContactStatisticsTest : public test::SavingTest {
protected:
    Counts counts()
    {
        Counts result;
        onQueued([&] {
            for (const Contact *contact : service->allContacts())
                result[contact->email().toStdString()] = {contact->countOfMessagesFrom(),
                                                          contact->countOfMessagesTo()};
        });
        return result;
    }

    // What counting every contact gives, from the store as it is now.
    Counts countedAll()
    {
        onQueued([&] { Contact::runStats(service->allContacts(), *queued); });
        return counts();
    }
};

struct Mail {
    const char *folder;
    const char *from;
    QStringList to;
};

// Headers arrive in batches into the Inbox and the Sent folder; after each batch only the
// contacts it named are counted, and every contact's numbers are those of counting all of them.
TEST_F(ContactStatisticsTest, CountingWhatEachBatchNamedEqualsCountingEveryContact)
{
    const std::vector<std::vector<Mail>> batches = {
        {{"INBOX", "ann@example.com", {"me@example.com", "bob@example.com"}},
         {"INBOX", "bob@example.com", {"me@example.com"}}},
        {{"Sent", "me@example.com", {"ann@example.com", "carl@example.com"}}},
        {{"INBOX", "carl@example.com", {"me@example.com"}},
         {"INBOX", "Ann@Example.com", {"me@example.com", "dave@example.com"}},
         {"Sent", "me@example.com", {"ann@example.com"}}},
        {{"Sent", "me@example.com", {"dave@example.com", "bob@example.com"}}},
    };
    quint32 uid = 1;
    for (size_t b = 0; b < batches.size(); ++b) {
        SCOPED_TRACE(b);
        for (const Mail &mail : batches[b]) {
            maillib::MessageHeader h = test::header(uid, QStringLiteral("m%1@x").arg(uid));
            h.from = {QString::fromLatin1(mail.from), QString()};
            h.to.clear();
            for (const QString &to : mail.to)
                h.to.append({to, QString()});
            ASSERT_EQ(saveHeaders({h}, QString::fromLatin1(mail.folder)).savedMessages.size(), 1);
            ++uid;
        }
        service->updateTouchedContactStatistics();
        const Counts touched = counts();
        EXPECT_EQ(touched, countedAll());
    }
    const Counts final = counts();
    EXPECT_EQ(final.at("ann@example.com"), std::make_pair(2, 2));
    EXPECT_EQ(final.at("bob@example.com"), std::make_pair(1, 1));
    EXPECT_EQ(final.at("dave@example.com"), std::make_pair(0, 1));

    // Mail that goes away outside any batch: the count of every contact at the end of the
    // pass catches it.
    Message *sent = messageWithId(QStringLiteral("m6@x"), QStringLiteral("Sent"));
    ASSERT_TRUE(sent);
    onQueued([&] { queued->deleteObject(sent); });
    service->updateTouchedContactStatistics();
    EXPECT_EQ(counts().at("ann@example.com"), std::make_pair(2, 2));
    service->updateAllContactStatistics();
    const Counts afterAll = counts();
    EXPECT_EQ(afterAll.at("ann@example.com"), std::make_pair(2, 1));
    EXPECT_EQ(afterAll, countedAll());
}

} // namespace
} // namespace tarnwick
