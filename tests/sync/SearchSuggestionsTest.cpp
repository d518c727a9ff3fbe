// The search field's local predicate and the suggestions from the store and the address book.
#include "store/Contact.h"
#include "store/Message.h"
#include "tests/sync/ContactsFixture.h"

#include <QSet>

#include <atomic>

namespace tarnwick {
namespace {

using test::waitUntil;

// Checks what the search field's text becomes, first as a predicate and then as answers given
// through the coordinator. The predicate test needs no store and compares printed predicates. The
// other tests insert messages and contacts into the main context, some left unsaved on purpose,
// and write address book cards where the book takes part. They then call searchSubjects or
// searchContacts and poll until the callback has run, since the answers arrive asynchronously.
TEST(SearchPredicateTest, QualifiersChooseTheFields)
{
    struct Case {
        const char *query;
        // all, subject, from, with, to, body, message id
        std::array<const char *, 7> texts;
    };
    // The first qualifier picks the field, and repeats of it are dropped from the text: "from:a
    // from:b" searches the sender for "a b". The expected texts are in lower case and trimmed.
    // "all:invoice" fills both the first text and the body, while plain "invoice" leaves the body
    // out.
    const Case cases[] = {
        {"From: Anna", {"", "", "anna", "", "", "", ""}},
        {"Subject:Re: subject:plan", {"", "re: plan", "", "", "", "", ""}},
        {"all:invoice", {"invoice", "", "", "", "", "invoice", ""}},
        {"invoice", {"invoice", "", "", "", "", "", ""}},
        {"  Invoice\n", {"invoice", "", "", "", "", "", ""}},
        {"with:bo", {"", "", "", "bo", "", "", ""}},
        {"TO:cy to:", {"", "", "", "", "cy", "", ""}},
        {"mid:abc@x", {"", "", "", "", "", "", "abc@x"}},
        // A qualifier counts only at the very start.
        {"re subject:plan", {"re subject:plan", "", "", "", "", "", ""}},
        {"from:a from:b", {"", "", "a b", "", "", "", ""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query);
        const auto &t = c.texts;
        // Predicates are compared by their printed form. The third argument is left empty in every
        // case, so t[2], the sender, goes in fourth place and the later texts move along by one.
        EXPECT_EQ(
            TarnwickService::searchPredicateForRawString(QString::fromUtf8(c.query)).toString(),
            DataStoreService::predicateToSearchAll(t[0], t[1], QString(), t[2], t[3], t[4], t[5],
                                                   t[6])
                .toString());
    }
}

// The helpers insert into the main context without saving, so a test decides itself whether a
// search meets saved or unsaved records.
class SearchSuggestionsTest : public test::ContactsFixture {
protected:
    // The from count decides the rank: when more contacts match than fit, those with the higher
    // counts are kept.
    Contact *contact(const QString &email, const QString &name, int from)
    {
        auto *record = insertRecord<Contact>(*main);
        record->setEmail(email);
        record->setName(name);
        record->setCountOfMessagesFrom(from);
        return record;
    }
    Message *message(const QString &subject, double date)
    {
        auto *record = insertRecord<Message>(*main);
        record->setSubject(subject);
        record->setSenderDate(date);
        return record;
    }
    // Turns the asynchronous contact search into a call that returns its answer. It also checks
    // that the callback comes on the main queue and exactly once by the time the wait ends.
    // Without an answer the test is marked failed and goes on with an empty result.
    TarnwickService::ContactSuggestions contacts(const QString &text, int max, bool book)
    {
        std::optional<TarnwickService::ContactSuggestions> answer;
        int calls = 0;
        coordinator->searchContacts(text, max, book, [&](TarnwickService::ContactSuggestions s) {
            EXPECT_TRUE(platform::DispatchQueue::main().isCurrent());
            ++calls;
            answer = s;
        });
        EXPECT_TRUE(waitUntil([&] { return calls > 0; }));
        EXPECT_EQ(calls, 1);
        return answer.value_or(TarnwickService::ContactSuggestions{});
    }
};

// Four subjects match "plan", counting the unsaved one, but only three are asked for. The dates
// 400, 200 and 100 win, and the unsaved message with 50 falls off the end. "PLÁN" shows that
// neither case nor accents matter.
TEST_F(SearchSuggestionsTest, SubjectsNewestFirstAsMainContextRecords)
{
    message("Project plan", 100);
    message("Lunch", 300);
    message("Re: PLÁN B", 400);
    message("The planets", 200);
    ASSERT_EQ(main->save(), std::nullopt);
    message("Unsaved plan", 50); // the child context sees the main context's changes

    // The outer optional tells whether the callback has run, the inner one is the answer itself,
    // which may also be without a list.
    std::optional<std::optional<QList<Message *>>> found;
    coordinator->searchSubjects(
        "plan", 3, [&](std::optional<QList<Message *>> messages) { found = std::move(messages); });
    ASSERT_TRUE(waitUntil([&] { return found.has_value(); }));
    ASSERT_TRUE(found->has_value());
    QStringList subjects;
    for (Message *m : **found) {
        // The caller gets records of its own main context, even though the search runs in another
        // one.
        EXPECT_EQ(m->context(), main.get());
        subjects.append(m->subject());
    }
    EXPECT_EQ(subjects, QStringList({"Re: PLÁN B", "The planets", "Project plan"}));

    // Empty text still has to be answered, and with an empty list rather than with no list.
    std::optional<std::optional<QList<Message *>>> empty;
    coordinator->searchSubjects(
        "", 5, [&](std::optional<QList<Message *>> messages) { empty = std::move(messages); });
    ASSERT_TRUE(waitUntil([&] { return empty.has_value(); }));
    ASSERT_TRUE(empty->has_value());
    EXPECT_TRUE((*empty)->isEmpty());
}

// The searches of one keystroke after another share their contexts: each answer is the store's
// as it stands then, unsaved changes, saves and writes of the file since the last one included.
TEST_F(SearchSuggestionsTest, EachKeystrokeAnswersFromTheStoreAsItStandsThen)
{
    // Runs one subject search to its end and gives the subjects in the order of the answer.
    const auto subjects = [&](const QString &text) {
        std::optional<std::optional<QList<Message *>>> found;
        coordinator->searchSubjects(text, 5, [&](std::optional<QList<Message *>> messages) {
            found = std::move(messages);
        });
        EXPECT_TRUE(waitUntil([&] { return found.has_value(); }));
        QStringList shown;
        // Flattens both optionals: no callback and an answer without a list each show as an empty
        // list.
        for (Message *m : found.value_or(std::nullopt).value_or(QList<Message *>()))
            shown.append(m->subject());
        return shown;
    };
    Message *first = message("Budget plan", 100);
    contact("ann@example.test", "Ann Planner", 3);
    ASSERT_EQ(main->save(), std::nullopt);
    EXPECT_EQ(subjects("plan"), QStringList({"Budget plan"}));
    EXPECT_EQ(contacts("planner", 5, false).keys(), QStringList({"ann@example.test"}));

    // Left unsaved together with the contact below, so contexts kept from the searches above would
    // miss both unless they are brought up to date.
    Message *second = message("Plan B", 200);
    contact("bo@example.test", "Bo Planner", 5);
    EXPECT_EQ(subjects("plan"), QStringList({"Plan B", "Budget plan"})) << "unsaved";
    EXPECT_EQ(contacts("planner", 5, false).size(), 2);

    // Renaming takes the message out of the matches for "plan". A stale copy in a shared context
    // would still list it as "Budget plan".
    first->setSubject("Lunch");
    ASSERT_EQ(main->save(), std::nullopt);
    EXPECT_EQ(subjects("plan"), QStringList({"Plan B"})) << "saved";

    // Deletes the last match and waits until the file is written. The searches after it must
    // neither return the deleted record nor lose the renamed one.
    main->deleteObject(second);
    ASSERT_EQ(coordinator->dataStoreService()->saveMainAndWait(std::chrono::seconds(20)),
              std::nullopt);
    EXPECT_EQ(subjects("plan"), QStringList()) << "written to the file";
    EXPECT_EQ(subjects("lunch"), QStringList({"Lunch"}));
}

// The maximum of 5 counts contacts only, and the groups come on top: 2 + 5 = 7.
TEST_F(SearchSuggestionsTest, TwoGroupsAndFiveContactsGiveSevenEntriesWithoutTheBook)
{
    writeCard("g1.vcf", groupCard("g1", "Pat's team", {}));
    writeCard("g2.vcf", groupCard("g2", "Patrons", {}));
    writeCard("g3.vcf", groupCard("g3", "patio", {})); // group names match case-sensitively
    writeCard("p.vcf", personCard("p", "Patty", "Book", {"patty@book.test"}));
    // The counts run from 1 for pat0 to 6 for pat5. With the nameless contact at 10, the best five
    // are 10, 6, 5, 4 and 3, which leaves out pat1 and pat0.
    for (int i = 0; i < 6; ++i)
        contact(QStringLiteral("pat%1@example.test").arg(i), QStringLiteral("Pat %1").arg(i),
                i + 1);
    contact("nameless@pat.test", "", 10);
    contact("", "Pat Without Address", 0);
    ASSERT_EQ(main->save(), std::nullopt);

    const TarnwickService::ContactSuggestions found = contacts("Pat", 5, true);
    EXPECT_EQ(found.size(), 7) << QStringList(found.keys()).join(", ").toStdString();
    EXPECT_EQ(found.value("Pat's team"), "Pat's team");
    EXPECT_EQ(found.value("Patrons"), "Patrons");
    // The five most frequent senders; the nameless contact shows its address.
    EXPECT_EQ(found.value("nameless@pat.test"), "nameless@pat.test");
    // Starts at 2 because pat2, with a count of 3, is the last to find a place.
    for (int i = 2; i < 6; ++i)
        EXPECT_EQ(found.value(QStringLiteral("pat%1@example.test").arg(i)),
                  QStringLiteral("Pat %1").arg(i));
    // Patty matches and the book was asked for, but the stored contacts had already filled all
    // five places.
    EXPECT_FALSE(found.contains("patty@book.test"));
}

// Leo is the only stored contact and does not match "lee", so the first search is answered by the
// book alone.
TEST_F(SearchSuggestionsTest, TheBookFillsUpToTheMaximum)
{
    writeCard("a.vcf", personCard("a", "Ann", "Lee", {"ann@one.test", "ann@two.test"}));
    writeCard("b.vcf", personCard("b", "Lee", "Ng", {"z@three.test", "z@four.test"}));
    writeCard("c.vcf", personCard("c", "Bo", "", {"bo@lee.test"}));
    contact("leo@example.test", "Leo", 1);
    ASSERT_EQ(main->save(), std::nullopt);

    // Addresses first, then every address of a matching name, up to the maximum.
    const auto all = contacts("lee", 10, true);
    EXPECT_EQ(QSet<QString>(all.keyBegin(), all.keyEnd()),
              QSet<QString>(
                  {"bo@lee.test", "ann@one.test", "ann@two.test", "z@three.test", "z@four.test"}));
    EXPECT_EQ(all.value("z@four.test"), "Lee Ng");
    // With no last name the shown name is the first name alone, without a trailing space.
    EXPECT_EQ(all.value("bo@lee.test"), "Bo");

    const auto three = contacts("le", 3, true);
    EXPECT_EQ(three.size(), 3);
    EXPECT_EQ(three.value("leo@example.test"), "Leo");
    EXPECT_EQ(three.value("bo@lee.test"), "Bo");

    EXPECT_EQ(contacts("lee", 10, false).size(), 0);
    // Empty text must not match everything, even with the book included.
    EXPECT_EQ(contacts("", 10, true).size(), 0);
}

// Runs both searches twice, once with a wanted function that answers false and once with one that
// answers true.
TEST_F(SearchSuggestionsTest, AnAnswerNoLongerWantedSkipsItsReadAndStillCompletesOnce)
{
    message("Weekly plan", 100);
    contact("plan@example.test", "Planner", 1);
    ASSERT_EQ(main->save(), std::nullopt);

    for (const bool still : {false, true}) {
        SCOPED_TRACE(still ? "wanted" : "typed over");
        // Atomic because the searches may call wanted on a thread other than the main one.
        std::atomic<int> asked = 0;
        const auto wanted = [&asked, still] {
            ++asked;
            return still;
        };
        // The counters are what the wait looks at: an unwanted subject search answers without a
        // list, which looks the same as no answer yet.
        int subjectCalls = 0, contactCalls = 0;
        std::optional<QList<Message *>> subjects;
        TarnwickService::ContactSuggestions suggestions;
        coordinator->searchSubjects(
            "plan", 5,
            [&](std::optional<QList<Message *>> messages) {
                ++subjectCalls;
                subjects = std::move(messages);
            },
            wanted);
        coordinator->searchContacts(
            "plan", 5, false,
            [&](TarnwickService::ContactSuggestions found) {
                ++contactCalls;
                suggestions = found;
            },
            wanted);
        ASSERT_TRUE(waitUntil([&] { return subjectCalls > 0 && contactCalls > 0; }));
        // Each of the two searches asks once, whether or not it is still wanted.
        EXPECT_EQ(asked, 2);
        // An unwanted subject search gives no list at all, unlike a search without matches. The
        // contact search has no such difference and gives an empty map.
        EXPECT_EQ(subjects.has_value(), still);
        EXPECT_EQ(subjects.value_or(QList<Message *>()).size(), still ? 1 : 0);
        EXPECT_EQ(suggestions.keys(), still ? QStringList{"plan@example.test"} : QStringList());
        // The callback must also come for a search that was skipped, or a caller waiting for it
        // would never go on.
        EXPECT_EQ(subjectCalls, 1);
        EXPECT_EQ(contactCalls, 1);
    }
}

} // namespace
} // namespace tarnwick
