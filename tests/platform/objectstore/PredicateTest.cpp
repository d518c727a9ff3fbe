/*
 * Checks that a Predicate gives the same answer whether it is fetched from the store file, fetched
 * over unsaved changes, or evaluated on loaded records. One fixture builds a small set of linked
 * records whose values and gaps follow from the loop index, and cases() lists the questions put to
 * them, so a case added there is asked by both agreement tests. The first agreement test asks
 * after the records are written; the second asks while they are pending in two layers, then saves
 * both and asks the file again. Another test pins exact counts, and a separate fixture examines
 * SQLite's query plan instead of the answers.
 */
#include "QueryPlan.h"
#include "TestModel.h"

#include <QDateTime>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::platform;
using tarnwick::platform::test::queryPlan;
using tarnwick::platform::test::Stack;

namespace {

using P = Predicate;
using Op = P::Op;

// The time is fixed in UTC, so stored dates and the dates in the predicates are the same instants
// whatever time zone the machine uses.
QDateTime day(int d)
{
    return QDateTime(QDate(2024, 1, d), QTime(12, 0), Qt::UTC);
}

// One question: the entity to fetch and the predicate to apply. It carries no expected result,
// because the tests compare several ways of answering it with each other.
struct Case {
    const char *entity;
    P predicate;
};

// Each property is set or left out by its own remainder of the index, so gaps in one property fall
// across values of the others. The exact counts in AbsentValuesFollowTheStoreRules and the
// threshold on nonTrivial rest on this arithmetic, so a change to a remainder or a list length
// needs both worked out again.
class PredicateBothWays : public ::testing::Test {
protected:
    void SetUp() override
    {
        s = Stack::open(dir.filePath(QStringLiteral("p.sqlite")));
        ManagedObjectContext &c = *s.main;
        ManagedObject *me = c.insertObject(QStringLiteral("Account"));
        me->setValue(QStringLiteral("address"), QStringLiteral("me@example.test"));
        ManagedObject *other = c.insertObject(QStringLiteral("Account"));
        // The capitals matter: the pattern "other@*" can match this address only when case is
        // ignored.
        other->setValue(QStringLiteral("address"), QStringLiteral("Other@Example.test"));
        const QStringList paths{QStringLiteral("INBOX"), QStringLiteral("Lists.Work"),
                                QStringLiteral("Lists.Work.Old"),
                                QStringLiteral("Tarnwick/ReviewOn/01022024")};
        for (int i = 0; i < paths.size(); ++i) {
            ManagedObject *f = c.insertObject(QStringLiteral("Folder"));
            f->setValue(QStringLiteral("path"), paths[i]);
            // Folder 2 keeps no category, while folders 1 and 3 store an explicit 0. Cases through
            // folder.category thus meet a missing value, a real zero and, in folder 0, a 1.
            if (i != 2)
                f->setValue(QStringLiteral("category"), i == 0 ? 1 : 0);
            if (i == 3)
                f->setValue(QStringLiteral("remindDate"), day(2));
            // Only folder 1 belongs to the second account, so conditions on folder.account.address
            // separate its messages from those of the other three folders.
            f->setToOne(QStringLiteral("account"), i == 1 ? other : me);
            folders << f;
        }
        // The first and third addresses both begin with "a" once diacritics are ignored, but only
        // the first does in an exact comparison.
        const QStringList emails{QStringLiteral("anne@example.test"),
                                 QStringLiteral("bob@example.test"),
                                 QStringLiteral("ängel@example.test")};
        QList<ManagedObject *> contacts;
        for (const QString &e : emails) {
            ManagedObject *contact = c.insertObject(QStringLiteral("Contact"));
            contact->setValue(QStringLiteral("email"), e);
            contacts << contact;
        }
        // Twelve subjects over 36 messages give each subject to exactly three messages. The list
        // pairs near misses on purpose: "a*b?c" with "axbyc" for wildcards against literal text,
        // "Résumé" with "RESUME" for case and diacritics, and an absent value with an empty
        // string.
        const QVariantList subjects{QStringLiteral("Hello World"),
                                    QStringLiteral("héllo wörld"),
                                    QStringLiteral("HELLO"),
                                    QStringLiteral("Résumé"),
                                    QStringLiteral("a*b?c"),
                                    QStringLiteral("a\\b"),
                                    QVariant(),
                                    QStringLiteral(""),
                                    QStringLiteral("Straße"),
                                    QStringLiteral("axbyc"),
                                    QStringLiteral("emoji 😀 end"),
                                    QStringLiteral("RESUME")};
        QList<ManagedObject *> threads;
        for (int t = 0; t < 6; ++t) {
            threads << c.insertObject(QStringLiteral("Thread"));
            threads.last()->setValue(QStringLiteral("threadId"), QStringLiteral("t%1").arg(t));
        }
        for (int i = 0; i < 36; ++i) {
            ManagedObject *m = c.insertObject(QStringLiteral("Message"));
            // Values run from -2 at i = 1 to 31 at i = 34, so comparisons meet negative numbers, a
            // stored 0 at i = 3, and absent values at multiples of 7.
            if (i % 7 != 0)
                m->setValue(QStringLiteral("uid"), i - 3);
            m->setValue(QStringLiteral("subject"), subjects[i % subjects.size()]);
            // Odd indexes give fractions and even ones whole numbers, such as 1.5 at i = 3 and 2.0
            // at i = 4, so integer and fractional operands are both compared with a real column.
            if (i % 5 != 0)
                m->setValue(QStringLiteral("senderDate"), i * 0.5);
            if (i % 4 != 3)
                m->setValue(QStringLiteral("sequenceNumber"), i % 3);
            // Three states result: "YES" on 6 messages, an empty string on 6, and no value on the
            // remaining 24. A negated text match has to treat the last two alike.
            if (i % 6 == 1)
                m->setValue(QStringLiteral("moved"), QStringLiteral("YES"));
            else if (i % 6 == 2)
                m->setValue(QStringLiteral("moved"), QStringLiteral(""));
            // The flag is never set to false. Even messages simply keep whatever an unset flag is,
            // which is what the case comparing isUnread with 0 asks about.
            if (i % 2)
                m->setValue(QStringLiteral("isUnread"), true);
            if (i % 3 != 0)
                m->setValue(QStringLiteral("received"), day(1 + i % 5));
            // Messages 8, 17, 26 and 35 have no folder. They take one message from each of the
            // four folders, leaving eight in each, and make key paths such as
            // folder.account.address break at the first step.
            if (i % 9 != 8)
                m->setToOne(QStringLiteral("folder"), folders[i % folders.size()]);
            // Thread t holds messages t, t + 6 and so on up to t + 30. Even threads therefore mix
            // folders 0 and 2, and odd ones folders 1 and 3. In thread 0, message 0 is in INBOX
            // and message 6 in Lists.Work.Old, so two any() conditions joined by AND can hold
            // through different messages.
            m->setToOne(QStringLiteral("thread"), threads[i % threads.size()]);
            // The first six messages line up with the six threads, so a primary message belongs to
            // the thread that names it. Thread 4 is left without one, for the nil test and for key
            // paths that start at primaryMessage.
            if (i < 6 && i != 4)
                threads[i]->setToOne(QStringLiteral("primaryMessage"), m);
            if (i % 2 == 0)
                m->addToMany(QStringLiteral("to"), contacts[i % 3]);
            // For a multiple of 3 this adds contact 1. Together with the line above, i = 0, 6, 12
            // and so on get two recipients, i = 3 gets one, and i = 1 or 5 gets none, so counts
            // over "to" range from 0 to 2.
            if (i % 3 == 0)
                m->addToMany(QStringLiteral("to"), contacts[(i + 1) % 3]);
            if (i % 4 == 0)
                m->addToMany(QStringLiteral("cc"), contacts[2]);
            // Contact 1 sends all the odd messages, which are the unread ones, and contact 0 all
            // the even ones. Contact 2 sends nothing, so a count over messagesFrom also meets an
            // empty set.
            m->setToOne(QStringLiteral("fromContact"), contacts[i % 2]);
            messages << m;
        }
        // A false result means success. A fatal failure here in SetUp makes GoogleTest skip the
        // test body, so no test runs on a file that was not written.
        if (writesFile())
            ASSERT_FALSE(s.writeMainToFile());
    }

    // Lets a derived fixture keep the records pending in s.main. SetUp runs after construction, so
    // the override takes effect; a call from the constructor would reach this version instead.
    virtual bool writesFile() const { return true; }

    // Declared before the stack so that it is destroyed after it: members go in reverse order, and
    // the store is released before its directory is removed.
    QTemporaryDir dir;
    Stack s;
    // Records of s.main in creation order, so a position here is the index i used in SetUp. The
    // tests take object IDs from these lists and look the records up again in other contexts.
    QList<ManagedObject *> folders;
    QList<ManagedObject *> messages;
};

// Builds the shared list of questions. The ID lists must be in creation order, with at least 3
// folders and 31 messages, because the cases index them directly, up to messageIDs[30]. Both
// agreement tests pass the full lists from the fixture.
QList<Case> cases(const QList<ObjectID> &folderIDs, const QList<ObjectID> &messageIDs)
{
    const QString m = QStringLiteral("Message");
    // Several cases aim at places where SQL and C++ naturally differ. The emoji is a surrogate
    // pair in UTF-16, which sorts below U+FFFD by code unit but above it by UTF-8 bytes, so both
    // sides must settle on one order, and on how much text a single "?" covers. Other cases
    // compare an integer with 2.5, put a number beyond 32 bits in a list, use an empty list or an
    // empty AND or OR, and negate conditions on missing values, where a plain SQL NULL would drop
    // the row from both the condition and its negation.
    return {
        {"Message", P()},
        {"Message", P::falsePredicate()},
        {"Message", P::compare("uid", Op::Equal, 0)},
        {"Message", P::compare("uid", Op::NotEqual, 0)},
        {"Message", P::compare("uid", Op::Greater, 5)},
        {"Message", P::compare("uid", Op::Less, 5)},
        {"Message", P::compare("uid", Op::GreaterOrEqual, 0)},
        {"Message", P::compare("uid", Op::LessOrEqual, -1)},
        {"Message", P::compare("uid", Op::Less, 2.5)},
        {"Message", P::compare("sequenceNumber", Op::Equal, 0)},
        {"Message", P::compare("sequenceNumber", Op::NotEqual, 0)},
        {"Message", P::compare("senderDate", Op::Greater, 2.5)},
        {"Message", P::compare("senderDate", Op::Equal, 0.0)},
        {"Message", P::compare("senderDate", Op::LessOrEqual, 3)},
        {"Message", P::compare("isUnread", Op::Equal, true)},
        {"Message", P::compare("isUnread", Op::Equal, 0)},
        {"Message", P::compare("subject", Op::Equal, QStringLiteral("HELLO"))},
        {"Message", P::compare("subject", Op::NotEqual, QStringLiteral("HELLO"))},
        {"Message", P::compare("subject", Op::Less, QStringLiteral("Résumé"))},
        {"Message", P::compare("subject", Op::GreaterOrEqual, QStringLiteral("a"))},
        {"Message", P::compare("subject", Op::Greater, QStringLiteral("emoji \uFFFD"))},
        {"Message", P::compare("subject", Op::Equal, QStringLiteral("resume"),
                               P::CaseInsensitive | P::DiacriticInsensitive)},
        {"Message", P::compare("subject", Op::Equal, QStringLiteral("resume"), P::CaseInsensitive)},
        {"Message", P::compare("subject", Op::Equal, QStringLiteral(""))},
        {"Message", P::compare("subject", Op::Like, QStringLiteral("H*o"))},
        {"Message", P::compare("subject", Op::Like, QStringLiteral("h*o w*"), P::CaseInsensitive)},
        {"Message", P::compare("subject", Op::Like, QStringLiteral("hello*"),
                               P::CaseInsensitive | P::DiacriticInsensitive)},
        {"Message", P::compare("subject", Op::Like, QStringLiteral("a*b?c"))},
        {"Message", P::compare("subject", Op::Like, P::escapeLike(QStringLiteral("a*b?c")))},
        {"Message", P::compare("subject", Op::Like, P::escapeLike(QStringLiteral("a\\b")))},
        {"Message", P::compare("subject", Op::Like, QStringLiteral("*"))},
        {"Message", P::compare("subject", Op::Like, QStringLiteral("emoji ? end"))},
        {"Message", P::compare("subject", Op::Like, QStringLiteral("STRASSE"), P::CaseInsensitive)},
        {"Message", P::compare("subject", Op::Contains, QStringLiteral("ll"))},
        {"Message", P::compare("subject", Op::Contains, QStringLiteral("LL"), P::CaseInsensitive)},
        {"Message", P::compare("subject", Op::Contains, QStringLiteral("wor"),
                               P::CaseInsensitive | P::DiacriticInsensitive)},
        {"Message",
         P::compare("subject", Op::BeginsWith, QStringLiteral("he"), P::CaseInsensitive)},
        {"Message", P::compare("subject", Op::EndsWith, QStringLiteral("d"))},
        {"Message", P::compare("subject", Op::Contains, QStringLiteral(""))},
        {"Message", P::compare("received", Op::Greater, day(3))},
        {"Message", P::compare("received", Op::Equal, day(2))},
        {"Message", P::compare("received", Op::NotEqual, day(2))},
        {"Message", P::isNil("subject")},
        {"Message", P::isNotNil("uid")},
        {"Message", P::isNil("folder")},
        {"Message", P::isNil("folder.account")},
        {"Message", P::isNil("received")},
        {"Message", P::in("uid", {1, 2, 3, 0})},
        {"Message", P::in("uid", {1, 2.5, 7.0})},
        {"Message", P::in("senderDate", {0, 1.5, 2})},
        {"Message", P::in("subject", {QStringLiteral("HELLO"), QStringLiteral("Résumé")})},
        // Text that JSON must escape, and text outside the basic plane.
        {"Message", P::in("subject", {QStringLiteral("a\\b"), QStringLiteral("say \"hi\"\t\n\x01"),
                                      QStringLiteral("Hello World")})},
        {"Message", P::in("subject", {QStringLiteral("emoji 😀 end"), QStringLiteral("Straße")})},
        {"Message", P::in("uid", {-1, 3, qlonglong(1) << 40})},
        {"Message", P::in("subject", {QStringLiteral("hello"), QStringLiteral("resume")},
                          P::CaseInsensitive | P::DiacriticInsensitive)},
        {"Message", P::in("received", {day(1), day(4)})},
        {"Message", P::in("uid", QVariantList{})},
        // Records without the value are outside the list, so NOT takes them in.
        {"Message", !P::in("uid", {1, 2, 3})},
        {"Message", !P::in("subject", {QStringLiteral("HELLO"), QStringLiteral("Résumé")})},
        {"Message", !P::in("folder", QList<ObjectID>{folderIDs[1], folderIDs[2]})},
        {"Message", P::compare("folder", Op::Equal, QVariant::fromValue(folderIDs[0]))},
        {"Message", P::compare("folder", Op::NotEqual, QVariant::fromValue(folderIDs[0]))},
        {"Message", P::in("self", QList<ObjectID>{messageIDs[1], messageIDs[5], messageIDs[30]})},
        {"Message", P::in("folder", QList<ObjectID>{folderIDs[1], folderIDs[2]})},
        {"Message",
         P::compare("folder.path", Op::Like, QStringLiteral("lists?work"), P::CaseInsensitive)},
        {"Message", P::compare("folder.path", Op::Like, QStringLiteral("*Lists?Work*"))},
        {"Message",
         P::compare("folder.account.address", Op::Equal, QStringLiteral("me@example.test"))},
        {"Message", P::compare("folder.account.address", Op::Like, QStringLiteral("other@*"),
                               P::CaseInsensitive)},
        {"Message", P::compare("folder.category", Op::Equal, 0)},
        {"Message", P::compare("folder.category", Op::Equal, 1)},
        {"Message", P::compare("folder.remindDate", Op::Less, day(3))},
        // Through to-one relationships, with records that have no related record (no folder)
        // or a related record without the value (a folder without a category), negated too.
        {"Message", !P::compare("folder.category", Op::Equal, 1)},
        {"Message", P::compare("folder.category", Op::GreaterOrEqual, 1)},
        {"Message", !P::compare("folder.category", Op::GreaterOrEqual, 1)},
        {"Message", P::compare("folder.category", Op::Less, 1)},
        {"Message",
         !P::compare("folder.path", Op::Like, QStringLiteral("lists?work"), P::CaseInsensitive)},
        {"Message", P::compare("folder.path", Op::NotEqual, QStringLiteral("INBOX"))},
        {"Message",
         !P::compare("folder.account.address", Op::Equal, QStringLiteral("me@example.test"))},
        {"Message", !P::compare("folder.remindDate", Op::GreaterOrEqual, day(1))},
        {"Message", P::in("folder.category", {1, 5})},
        {"Message", !P::in("folder.category", {1, 5})},
        {"Message", P::in("folder.category", {0, 5})},
        {"Message", !P::in("folder.account.address", {QStringLiteral("me@example.test")})},
        {"Thread",
         P::compare("primaryMessage.folder", Op::Equal, QVariant::fromValue(folderIDs[0]))},
        {"Thread", !P::compare("primaryMessage.folder.category", Op::Equal, 1)},
        {"Thread", P::any("messages", !P::compare("folder.category", Op::Equal, 1) &&
                                          P::compare("sequenceNumber", Op::Equal, 0))},
        {"Thread",
         P::any("messages", P::compare("folder.category", Op::Equal, 1)) &&
             P::any("messages", P::compare("folder.path", Op::Like, QStringLiteral("*work*"),
                                           P::CaseInsensitive))},
        {"Message", !P::compare("moved", Op::Like, QStringLiteral("YES"))},
        {"Message", P::compare("moved", Op::NotEqual, QStringLiteral("YES"))},
        {"Message", P::compare("uid", Op::Greater, 3) && !P::isNil("subject")},
        {"Message",
         P::compare("uid", Op::Greater, 20) || P::compare("sequenceNumber", Op::Equal, 2)},
        {"Message", !(P::compare("uid", Op::Greater, 20) || P::isNil("received"))},
        {"Message", P::andOf({})},
        {"Message", P::orOf({})},
        {"Message", P::any("to", P::compare("email", Op::BeginsWith, QStringLiteral("a"),
                                            P::DiacriticInsensitive))},
        {"Message", P::count("cc", P(), Op::Equal, 0)},
        {"Message", P::count("to", P(), Op::GreaterOrEqual, 2)},
        {"Message",
         P::any("to", P::compare("email", Op::Equal, QStringLiteral("bob@example.test"))) &&
             P::any("cc", P())},
        {"Thread", P::count("messages",
                            P::compare("folder.category", Op::Equal, 1) &&
                                P::compare("sequenceNumber", Op::Equal, 0),
                            Op::Greater, 0)},
        {"Thread", P::any("messages", P::compare("folder.path", Op::Like, QStringLiteral("*work*"),
                                                 P::CaseInsensitive | P::DiacriticInsensitive))},
        {"Thread", !P::any("messages", P::compare("folder.category", Op::Equal, 1))},
        {"Thread",
         !P::any("primaryMessage.to", P::compare("email", Op::BeginsWith, QStringLiteral("a")))},
        {"Thread", P::any("primaryMessage.cc", P())},
        {"Message",
         !P::any("to", P::compare("email", Op::Equal, QStringLiteral("bob@example.test")))},
        {"Contact", P::compare("email", Op::Equal, QStringLiteral("bob@example.test"))},
        {"Message", P::compare("uid", Op::Equal, 3)},
        {"Message", P::compare("received", Op::Equal, day(2)) || P::compare("uid", Op::Equal, 2)},
        {"Thread", P::isNil("primaryMessage")},
        {"Thread", P::compare("primaryMessage.senderDate", Op::Greater, 1)},
        {"Thread",
         P::count("messages", !P::compare("moved", Op::Like, QStringLiteral("YES")), Op::Less, 6)},
        {"Contact", P::any("messagesTo",
                           P::any("cc", P::compare("email", Op::Contains, QStringLiteral("angel"),
                                                   P::DiacriticInsensitive)))},
        {"Contact", P::count("messagesFrom", P::compare("isUnread", Op::Equal, 1), Op::Greater, 3)},
        {"Folder",
         P::any("messages", P::any("to", P::compare("email", Op::Like, QStringLiteral("b*"))))},
    };
    Q_UNUSED(m);
}

// Turns a result into a set, so that the order of a fetch does not affect a comparison. Repeated
// IDs collapse here as well, which is why the tests also compare count() with the size of the set.
QSet<ObjectID> idsOf(const QList<ObjectID> &ids)
{
    return QSet<ObjectID>(ids.cbegin(), ids.cend());
}

// Counts without a predicate, on the context's own queue. The caller uses it as the size of the
// whole entity, to tell a predicate that splits the records from one that takes them all.
qint64 countAll(const std::shared_ptr<ManagedObjectContext> &context, const char *entity)
{
    qint64 n = 0;
    context->performAndWait(
        [&] { n = context->count(FetchRequest(QLatin1String(entity))).value(); });
    return n;
}

} // namespace

// Pins results as fixed numbers worked out from the fixture, since agreement between two ways of
// answering would not show that both are right. It also checks that unusable predicates come back
// as errors.
TEST_F(PredicateBothWays, AbsentValuesFollowTheStoreRules)
{
    const auto count = [&](const P &p) {
        return s.main->count(FetchRequest(QStringLiteral("Message"), p)).value();
    };
    // uid is absent for i = 0, 7, 14, 21, 28, 35 and 0 for i = 3: an absent number is 0.
    EXPECT_EQ(count(P::compare("uid", Op::Equal, 0)), 7);
    // moved is "YES" for i % 6 == 1; absent text matches no literal, so NOT holds.
    EXPECT_EQ(count(!P::compare("moved", Op::Like, QStringLiteral("YES"))), 30);
    // With the 30 above this makes 36: each message falls on exactly one side of the condition,
    // including those with no value.
    EXPECT_EQ(count(P::compare("moved", Op::Like, QStringLiteral("YES"))), 6);
    // Escaped, the wildcards are plain characters and only the subject "a*b?c" matches, on 3
    // messages. Unescaped, as on the next line, the pattern also takes "axbyc", which adds 3 more.
    EXPECT_EQ(count(P::compare("subject", Op::Like, P::escapeLike(QStringLiteral("a*b?c")))), 3);
    EXPECT_EQ(count(P::compare("subject", Op::Like, QStringLiteral("a*b?c"))), 6);
    // Ignoring both case and diacritics brings "Résumé" and "RESUME" together, with 3 messages
    // each.
    EXPECT_EQ(count(P::compare("subject", Op::Equal, QStringLiteral("resume"),
                               P::CaseInsensitive | P::DiacriticInsensitive)),
              6);
    // A key path the entity does not have is an error, never SQL.
    auto bad = s.main->fetch(
        FetchRequest(QStringLiteral("Message"), P::compare("subject\" OR 1=1 --", Op::Equal, 1)));
    EXPECT_FALSE(bad.ok());
    // Text is refused for an integer attribute instead of being converted, even though message 4
    // has the uid 1.
    auto wrongType = s.main->fetch(
        FetchRequest(QStringLiteral("Message"), P::compare("uid", Op::Equal, QStringLiteral("1"))));
    EXPECT_FALSE(wrongType.ok());
}

TEST_F(PredicateBothWays, SqlAndMemoryAgreeOnEveryForm)
{
    QList<ObjectID> folderIDs, messageIDs;
    for (ManagedObject *f : folders)
        folderIDs << f->objectID();
    for (ManagedObject *m : messages)
        messageIDs << m->objectID();
    // A reader on the file answers from SQL alone; a child with every record touched
    // answers the same questions in memory.
    auto reader = ManagedObjectContext::create(ConcurrencyType::PrivateQueue, s.coordinator);
    auto touched = ManagedObjectContext::createChild(ConcurrencyType::PrivateQueue, s.main);
    touched->performAndWait([&] {
        for (const char *entity : {"Message", "Thread", "Contact", "Account"}) {
            const QList<ManagedObject *> records =
                touched->fetch(FetchRequest(QLatin1String(entity))).value();
            // The attributes written here appear in no predicate of cases(), so the records count
            // as changed while the right answers stay the same. Folders are not touched, which
            // makes the folder key paths lead from changed messages to unchanged folders. This
            // context is never saved, so the changes stay out of the file that the reader uses.
            for (ManagedObject *r : records) {
                if (QLatin1String(entity) == QLatin1String("Message"))
                    r->setValue(QStringLiteral("raw"), QByteArray("x"));
                else if (QLatin1String(entity) == QLatin1String("Thread"))
                    r->setValue(QStringLiteral("previewString"), QStringLiteral("touched"));
                else
                    r->setValue(QStringLiteral("name"), QStringLiteral("touched"));
            }
        }
    });
    // Counts the cases that match some records but not all of them. Empty or complete results
    // could agree by accident and prove little.
    int nonTrivial = 0;
    for (const Case &c : cases(folderIDs, messageIDs)) {
        const FetchRequest request(QLatin1String(c.entity), c.predicate);
        // A limit asks the related-records tests row by row; without one they are asked once
        // for the whole set. Both forms must give the same answer.
        FetchRequest paged = request;
        // Far above the 36 messages of the largest entity, so the limit changes how the question
        // is asked and never cuts the result.
        paged.fetchLimit = 1'000'000;
        const std::string what = c.predicate.toString().toStdString();
        QSet<ObjectID> sql, sqlPaged, memory, overlay, overlayPaged;
        // No set has a size of -1, so a count that was never filled in fails the comparisons below
        // instead of passing as an empty result.
        qint64 sqlCount = -1, overlayCount = -1;
        reader->performAndWait([&] {
            auto fetched = reader->fetchIDs(request);
            // A failed ASSERT inside the lambda leaves only the lambda. The test goes on to the
            // comparisons and the next case, with the sets after this point still empty.
            ASSERT_TRUE(fetched.ok()) << what << ": " << fetched.error().description.toStdString();
            sql = idsOf(fetched.value());
            sqlPaged = idsOf(reader->fetchIDs(paged).value());
            sqlCount = reader->count(request).value();
            // The reference answer: load the whole entity without a predicate and evaluate each
            // record in C++, so no SQL condition takes part in it.
            const QList<ManagedObject *> records =
                reader->fetch(FetchRequest(QLatin1String(c.entity))).value();
            for (ManagedObject *r : records) {
                if (c.predicate.evaluate(*r))
                    memory.insert(r->objectID());
            }
        });
        touched->performAndWait([&] {
            auto fetched = touched->fetchIDs(request);
            ASSERT_TRUE(fetched.ok()) << what;
            overlay = idsOf(fetched.value());
            overlayPaged = idsOf(touched->fetchIDs(paged).value());
            overlayCount = touched->count(request).value();
        });
        // Comparing with memory checks the SQL, and comparing with the overlay checks the handling
        // of unsaved changes. The paged sets and the counts go through separate requests and are
        // held to the same answer.
        EXPECT_EQ(sql, memory) << what;
        EXPECT_EQ(sqlPaged, memory) << what;
        EXPECT_EQ(sql, overlay) << what;
        EXPECT_EQ(overlayPaged, overlay) << what;
        EXPECT_EQ(sqlCount, sql.size()) << what;
        EXPECT_EQ(overlayCount, sql.size()) << what;
        const qint64 total = countAll(reader, c.entity);
        if (!sql.isEmpty() && sql.size() < total)
            ++nonTrivial;
    }
    // The data set is meant to split most predicates; a regression that empties it would
    // make agreement meaningless.
    EXPECT_GT(nonTrivial, 60);
}

namespace {

// The same records, none of them in the file yet: the answers come from the pending changes.
class PredicateOverPendingRecords : public PredicateBothWays {
protected:
    bool writesFile() const override { return false; }
};

// Fetches the entity as the given context sees it, pending changes included, and evaluates the
// predicate on each record. Callers run it inside that context's performAndWait, in the same block
// as the fetch it is compared with.
QSet<ObjectID> matchingInMemory(ManagedObjectContext &context, const Case &c)
{
    QSet<ObjectID> found;
    for (ManagedObject *r : context.fetch(FetchRequest(QLatin1String(c.entity))).value()) {
        if (c.predicate.evaluate(*r))
            found.insert(r->objectID());
    }
    return found;
}

} // namespace

// Works in three passes: ask main and the child while all is unsaved, push the child into main and
// main into the file, then ask a fresh reader. The child's answers must equal both the in-memory
// result and the later result from the file.
TEST_F(PredicateOverPendingRecords, NewRecordsInEveryLayerAnswerAsTheFileWill)
{
    QList<ObjectID> folderIDs, messageIDs;
    for (ManagedObject *f : folders)
        folderIDs << f->objectID();
    for (ManagedObject *m : messages)
        messageIDs << m->objectID();
    // Main holds every record as new; a child changes some of them and adds its own, so a
    // question asked there meets new records of two layers and changed ones.
    auto child = ManagedObjectContext::createChild(ConcurrencyType::PrivateQueue, s.main);
    child->performAndWait([&] {
        // Changes 12 of the 36 messages, so the child holds changed records beside others it still
        // takes unchanged from main.
        for (int i = 0; i < messageIDs.size(); i += 3) {
            ManagedObject *m = child->objectWithID(messageIDs[i]);
            // Odd indexes move far out of the old range, such as 3 to 103, and even ones lose
            // their value. Message 6 goes from uid 3 to none, so it must leave the results for 3
            // and be treated as absent, although main still holds the old number.
            m->setValue(QStringLiteral("uid"), i % 2 ? QVariant(i + 100) : QVariant());
            m->setValue(QStringLiteral("subject"), QStringLiteral("Résumé"));
        }
        const QVariantList subjects{QStringLiteral("HELLO"), QStringLiteral("hello"), QVariant(),
                                    QStringLiteral("Straße")};
        for (int i = 0; i < 8; ++i) {
            ManagedObject *m = child->insertObject(QStringLiteral("Message"));
            // Records 0 and 4 store an explicit 0, while some of the messages changed above have
            // no uid at all, so one question in the child meets both forms.
            m->setValue(QStringLiteral("uid"), i % 4 == 0 ? QVariant(0) : QVariant(i));
            m->setValue(QStringLiteral("subject"), subjects[i % subjects.size()]);
            m->setValue(QStringLiteral("senderDate"), i % 2 ? 1.5 : 2.0);
            m->setValue(QStringLiteral("received"), day(1 + i % 5));
            // The folder is looked up by ID in the child because the folders list holds main's
            // objects. Two new messages land in each folder, while their thread, recipients and
            // sequence number stay unset.
            m->setToOne(QStringLiteral("folder"), child->objectWithID(folderIDs[i % 4]));
        }
        // A second contact with an address that main already has. Results are compared by object
        // ID, so the child must return both records for this address and main only its own.
        ManagedObject *contact = child->insertObject(QStringLiteral("Contact"));
        contact->setValue(QStringLiteral("email"), QStringLiteral("bob@example.test"));
    });

    // Built once and kept, so that position i in the pending list stands for the same case in the
    // passes before and after the save.
    const QList<Case> all = cases(folderIDs, messageIDs);
    std::vector<QSet<ObjectID>> pending(size_t(all.size()));
    for (qsizetype i = 0; i < all.size(); ++i) {
        const Case &c = all[i];
        const FetchRequest request(QLatin1String(c.entity), c.predicate);
        const std::string what = c.predicate.toString().toStdString();
        // The child has not been saved yet, so main must answer from its own 36 messages and show
        // none of the child's changes.
        s.main->performAndWait([&] {
            EXPECT_EQ(idsOf(s.main->fetchIDs(request).value()), matchingInMemory(*s.main, c))
                << "main: " << what;
        });
        child->performAndWait([&] {
            pending[size_t(i)] = idsOf(child->fetchIDs(request).value());
            EXPECT_EQ(pending[size_t(i)], matchingInMemory(*child, c)) << "child: " << what;
            EXPECT_EQ(child->count(request).value(), pending[size_t(i)].size()) << what;
        });
    }

    Status pushed;
    // Saving the child hands its changes to main, and the write below takes main to the file. Both
    // steps are needed, in this order, or the reader would miss what the child changed.
    child->performAndWait([&] { pushed = child->save(); });
    ASSERT_FALSE(pushed);
    ASSERT_FALSE(s.writeMainToFile());
    auto reader = ManagedObjectContext::create(ConcurrencyType::PrivateQueue, s.coordinator);
    for (qsizetype i = 0; i < all.size(); ++i) {
        const FetchRequest request(QLatin1String(all[i].entity), all[i].predicate);
        reader->performAndWait([&] {
            // Compares with IDs collected before the save, so this also requires that a new record
            // keeps its object ID when it is written.
            EXPECT_EQ(idsOf(reader->fetchIDs(request).value()), pending[size_t(i)])
                << "file: " << all[i].predicate.toString().toStdString();
        });
    }
}

namespace {

// A folder's messages by UID, through an index on (folder, UID), as a sync looks up a batch.
class InListPlan : public ::testing::Test {
protected:
    // Sets up a small model of its own so that the available indexes are known exactly. No records
    // are inserted, since the test reads only the plan SQLite chooses.
    void SetUp() override
    {
        using T = AttributeType;
        ManagedObjectModel m(QStringLiteral("PlanModel"), 1);
        m.entity("Folder")
            .attribute("path", T::Text)
            .toMany("messages", "Message", "folder")
            .index({"path"});
        // The order of the index matters: with folder first and uid second, SQLite can fix the
        // folder and then seek each uid of the list inside it.
        m.entity("Message")
            .attribute("uid", T::Integer)
            .attribute("subject", T::Text)
            .toOne("folder", "Folder", "messages")
            .index({"folder", "uid"});
        coordinator =
            PersistentStoreCoordinator::open(dir.filePath(QStringLiteral("plan.sqlite")),
                                             ManagedObjectModel::make(std::move(m)).value())
                .value();
    }

    // Declared before the coordinator, so the directory is removed only after this fixture has let
    // go of the store in it.
    QTemporaryDir dir;
    std::shared_ptr<PersistentStoreCoordinator> coordinator;
};

} // namespace

// The test that keeps an IN two-valued under NOT must not pass for a range over the index:
// SQLite then read every message of the folder for each batch, a cost that grew with the folder.
TEST_F(InListPlan, AnInListIsSearchedByEqualityInAnIndex)
{
    const P inFolder =
        P::compare(QStringLiteral("folder.path"), Op::Equal, QStringLiteral("INBOX"));
    // Puts the list first, last, and next to a negated condition, because the choice of index must
    // not depend on how the conditions are arranged.
    for (const P &predicate :
         {P::in(QStringLiteral("uid"), {5, 6, 7}) && inFolder,
          inFolder && P::in(QStringLiteral("uid"), {5, 6, 7}),
          P::in(QStringLiteral("uid"), {5, 6, 7}) &&
              !P::compare(QStringLiteral("subject"), Op::Equal, QStringLiteral("x")) && inFolder}) {
        const QString steps = queryPlan(coordinator->d(), QStringLiteral("Message"), predicate);
        // SQLite's plan shows an index column sought by value as "=?", for IN lists too, and one
        // scanned from a lower bound as ">?". The first check requires the seek on uid, and the
        // second rules out a range over it anywhere in the plan.
        EXPECT_TRUE(steps.contains(QStringLiteral("a_uid=?"))) << steps.toStdString();
        EXPECT_FALSE(steps.contains(QStringLiteral("a_uid>?"))) << steps.toStdString();
    }
}
