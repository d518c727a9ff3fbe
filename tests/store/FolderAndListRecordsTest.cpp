/*
 * Exercises the lookup and creation of folders, review lists and other records, mostly comparing
 * pointers so that a found record cannot be mistaken for a second one with equal values. The two
 * accounts differ in prefix and delimiter, so one generic path such as Tarnwick/ReviewOn/03152016
 * becomes INBOX.Tarnwick.ReviewOn.03152016 in the dotted one. The folder calls also change
 * records: a lookup renews the category, and creation can add or revive a list or set a remind
 * date. The order of calls within a test therefore matters.
 */
#include "RecordStoreFixture.h"
#include "rules/CategoryType.h"
#include "store/FolderRecords.h"
#include "store/ListRecords.h"
#include "store/RecordHandOver.h"
#include "store/RecordLookup.h"
#include "store/ReviewList.h"

namespace tarnwick::test {
namespace {

class FolderRecordsTest : public RecordStoreTest {
protected:
    void SetUp() override
    {
        RecordStoreTest::SetUp();
        plain = makeAccount("plain@example.test", "", "/");
        dotted = makeAccount("dotted@example.test", "INBOX.", ".");
    }

    // Sets an empty deleted string unless told otherwise, which differs from a list whose string
    // was never set; the test of visible lists inserts one of those itself.
    ReviewList *makeList(const QString &listPath, const QString &deleted = "")
    {
        ReviewList *list = insertRecord<ReviewList>(*context);
        list->setListPath(listPath);
        list->setDeletedString(deleted);
        return list;
    }

    // A failed count gives -1, which no expected number equals, so the failure shows up in the
    // comparison.
    qint64 countOf(const QString &entity)
    {
        auto counted = context->count(platform::FetchRequest(entity));
        return counted ? counted.value() : -1;
    }

    Account *plain = nullptr;
    Account *dotted = nullptr;
};

TEST_F(FolderRecordsTest, LookupTakesGenericOrLocalPathsAndRecategorises)
{
    // Both folders start with a category that does not fit their path. The lookup has to correct
    // each one: SetAside gains its category and Projects loses the one it was wrongly given.
    Folder *setAside = makeFolder(dotted, "INBOX.Tarnwick.SetAside", CategoryNone);
    Folder *other = makeFolder(dotted, "INBOX.Projects", CategorySetAside);
    EXPECT_EQ(FolderRecords::folderForPath("Tarnwick/SetAside", dotted, context), setAside);
    EXPECT_EQ(setAside->category(), CategorySetAside);
    EXPECT_EQ(FolderRecords::folderForPath("INBOX.Tarnwick.SetAside", dotted, context), setAside);
    EXPECT_EQ(FolderRecords::folderForPath("Projects", dotted, context), other);
    EXPECT_EQ(other->category(), CategoryNone);

    // The folder exists only in the other account, so the lookup must not cross accounts. An empty
    // path, a missing account and an unknown path without creation give null as well.
    EXPECT_EQ(FolderRecords::folderForPath("Tarnwick/SetAside", plain, context), nullptr);
    EXPECT_EQ(FolderRecords::folderForPath("", dotted, context), nullptr);
    EXPECT_EQ(FolderRecords::folderForPath("Projects", nullptr, context), nullptr);
    EXPECT_EQ(FolderRecords::folderForPath("Nowhere", dotted, false, 2, false, context), nullptr);
}

TEST_F(FolderRecordsTest, CategoryComesFromTheAccountPathsInOrder)
{
    // INBOX now fits two of the account's paths, the inbox and the folder for completed mail; the
    // archive category wins.
    plain->setCompleteFolderPath("INBOX");
    Folder *both = FolderRecords::createFolderForPath("INBOX", plain, CategoryNone, true, context);
    EXPECT_EQ(both->category(), CategoryArchive);
    EXPECT_TRUE(both->confirmedExistsOnServer());
    Folder *sentLike = FolderRecords::createFolderForPath("SENT", plain, 12, false, context);
    EXPECT_EQ(sentLike->category(), 12);
    // Creation kept the requested 12, but a plain lookup works the category out from the path
    // again and resets it to none.
    EXPECT_EQ(FolderRecords::folderForPath("SENT", plain, context)->category(), CategoryNone);

    // An existing folder is not given the category of the request.
    Folder *again = FolderRecords::folderForPath("SENT", plain, true, 9, true, context);
    EXPECT_EQ(again, sentLike);
    EXPECT_EQ(again->category(), CategoryNone);
}

TEST_F(FolderRecordsTest, ListFolderMakesOrRevivesItsList)
{
    // The folder path is in the account's own spelling, while the list it brings along is stored
    // under the generic path.
    Folder *folder = FolderRecords::createFolderForPath("Tarnwick/ReviewLists/Work/Incomplete",
                                                        dotted, CategoryNone, false, context);
    EXPECT_EQ(folder->path(), "INBOX.Tarnwick.ReviewLists.Work.Incomplete");
    auto lists = ListRecords::listsWithPath("Tarnwick/ReviewLists/Work/Incomplete", context);
    ASSERT_EQ(lists.size(), 1);
    EXPECT_EQ(lists.first()->deletedString(), "");

    // This list already exists and is marked deleted. Creating its folder must clear the mark on
    // the same record, and the count of one shows that no second list was added.
    ReviewList *home = makeList("Tarnwick/ReviewLists/Home/Incomplete", "YES123");
    FolderRecords::createFolderForPath("Tarnwick/ReviewLists/Home/Incomplete", plain, 0, false,
                                       context);
    EXPECT_EQ(home->deletedString(), "");
    EXPECT_EQ(ListRecords::listsWithPath(home->listPath(), context).size(), 1);

    // Only folders under the lists root count, not a sibling that starts the same.
    FolderRecords::createFolderForPath("Tarnwick/ReviewListsX/Odd/Incomplete", plain, 0, false,
                                       context);
    EXPECT_TRUE(
        ListRecords::listsWithPath("Tarnwick/ReviewListsX/Odd/Incomplete", context).isEmpty());
}

TEST_F(FolderRecordsTest, ReminderDayFoldersGetTheirDay)
{
    // The name is read as month, day and year: 03152016 is 15 March 2016, stored as local
    // midnight.
    Folder *day =
        FolderRecords::createFolderForPath("Tarnwick/ReviewOn/03152016", dotted, 0, true, context);
    EXPECT_EQ(day->path(), "INBOX.Tarnwick.ReviewOn.03152016");
    EXPECT_EQ(day->remindDate(), QDateTime(QDate(2016, 3, 15), QTime(0, 0), Qt::LocalTime));
    Folder *pastDue =
        FolderRecords::createFolderForPath("Tarnwick/ReviewOn/PastDue", plain, 0, true, context);
    EXPECT_FALSE(pastDue->remindDate().isValid());
    EXPECT_EQ(pastDue->category(), CategoryPastDue);
    // Month 13 and day 45 make no date. The folder is still created, only without a remind date,
    // and the same holds below for digits of another script.
    Folder *bogus =
        FolderRecords::createFolderForPath("Tarnwick/ReviewOn/13452016", plain, 0, true, context);
    EXPECT_FALSE(bogus->remindDate().isValid());
    Folder *otherDigits = FolderRecords::createFolderForPath(
        QString::fromUtf8("Tarnwick/ReviewOn/٠٣١٥٢٠١٦"), plain, 0, true, context);
    EXPECT_FALSE(otherDigits->remindDate().isValid());

    // The day in the name is Gregorian whatever calendar the user has chosen.
    platform::Calendar::setCalendar(QCalendar(QCalendar::System::Jalali));
    Folder *underJalali =
        FolderRecords::createFolderForPath("Tarnwick/ReviewOn/03162016", plain, 0, true, context);
    // The calendar is a static setting, so it is put back as soon as the folder exists and does
    // not reach later tests.
    platform::Calendar::setCalendar(std::nullopt);
    EXPECT_EQ(underJalali->remindDate(), QDateTime(QDate(2016, 3, 16), QTime(0, 0), Qt::LocalTime));
}

TEST_F(FolderRecordsTest, DeletingAFolder)
{
    makeFolder(plain, "Old");
    EXPECT_TRUE(FolderRecords::deleteFolderForPath("Old", plain, context));
    // A second deletion finds nothing and reports false.
    EXPECT_FALSE(FolderRecords::deleteFolderForPath("Old", plain, context));
    EXPECT_EQ(countOf("Folder"), 0);
}

TEST_F(FolderRecordsTest, ListNamesBecomeOnePathComponent)
{
    // Slash, dot and backslash each turn into a dash. Left in, they could split the name into
    // several folders, as the accounts here use the slash and the dot as delimiters.
    EXPECT_EQ(ListRecords::listPathForName("a/b.c\\d"), "Tarnwick/ReviewLists/a-b-c-d/Incomplete");
    EXPECT_EQ(ListRecords::createReviewListWithName("", context), nullptr);
    ReviewList *list = ListRecords::createReviewListWithName("Work", context);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->listPath(), "Tarnwick/ReviewLists/Work/Incomplete");
    EXPECT_EQ(list->deletedString(), "");
    EXPECT_EQ(ListRecords::createReviewListWithName("Work", context), list);
    // One record after three calls: the empty name left nothing behind and the repeated name gave
    // back the first list.
    EXPECT_EQ(countOf("ReviewList"), 1);
}

TEST_F(FolderRecordsTest, CompletedFolderFindsItsListWhateverTheDelimiter)
{
    ReviewList *work = makeList("Tarnwick/ReviewLists/Work/Incomplete");
    ReviewList *star = makeList("Tarnwick/ReviewLists/*/Incomplete");
    makeList("Tarnwick/ReviewLists/Home/Incomplete");

    // Lists are stored under their Incomplete path only, so a Completed path has to be turned into
    // that form, whichever delimiter or prefix it comes with.
    EXPECT_EQ(
        ListRecords::existingReviewListWithPath("Tarnwick/ReviewLists/Work/Completed", context),
        work);
    EXPECT_EQ(
        ListRecords::existingReviewListWithPath("Tarnwick.ReviewLists.Work.Completed", context),
        work);
    EXPECT_EQ(ListRecords::existingReviewListWithPath("INBOX.Tarnwick.ReviewLists.Work.Completed",
                                                      context, dotted),
              work);
    // Wildcards in a name match only that name.
    EXPECT_EQ(ListRecords::existingReviewListWithPath("Tarnwick/ReviewLists/*/Completed", context),
              star);
    // As a pattern the question mark would fit the list named with a single star.
    EXPECT_EQ(ListRecords::existingReviewListWithPath("Tarnwick/ReviewLists/?/Incomplete", context),
              nullptr);
    EXPECT_EQ(
        ListRecords::existingReviewListWithPath("Tarnwick/ReviewLists/Wor/Incomplete", context),
        nullptr);

    // The list is found through the message's folder; the message needs no thread for it.
    Message *message =
        makeMessage(makeFolder(dotted, "INBOX.Tarnwick.ReviewLists.Work.Completed"), nullptr, "m");
    EXPECT_EQ(ListRecords::listMessageIsIn(message, context), work);
    EXPECT_EQ(ListRecords::listMessageIsIn(makeMessage(makeFolder(dotted, "INBOX"), nullptr, "n"),
                                           context),
              nullptr);
}

TEST_F(FolderRecordsTest, VisibleListsAndWhetherTheirFoldersRemain)
{
    ReviewList *work = makeList("Tarnwick/ReviewLists/Work/Incomplete");
    ReviewList *hidden = makeList("Tarnwick/ReviewLists/Hidden/Incomplete");
    hidden->setHidden(1);
    makeList("Tarnwick/ReviewLists/Gone/Incomplete", "YES123");
    // Its deleted string is never set, and it must count as not deleted, just like one set to
    // empty.
    ReviewList *unmarked = insertRecord<ReviewList>(*context);
    unmarked->setListPath("Tarnwick/ReviewLists/Old/Incomplete");

    const auto visible = ListRecords::allLists(context);
    ASSERT_TRUE(visible);
    EXPECT_EQ(QSet<ReviewList *>(visible->begin(), visible->end()),
              (QSet<ReviewList *>{work, unmarked}));

    // Workshop begins with Work but is another list, so it does not count as a folder of Work. The
    // lower-case work folder below does, and its Completed folder is enough.
    makeFolder(dotted, "INBOX.Tarnwick.ReviewLists.Workshop.Incomplete");
    EXPECT_EQ(ListRecords::listHasFolders(work, context), false);
    makeFolder(dotted, "INBOX.Tarnwick.ReviewLists.work.Completed");
    EXPECT_EQ(ListRecords::listHasFolders(work, context), true);

    EXPECT_TRUE(ListRecords::setListDeleted(work, true, context));
    EXPECT_EQ(work->deletedString(), "YES123");
    EXPECT_TRUE(ListRecords::setListDeleted(work, false, context));
    EXPECT_EQ(work->deletedString(), "");
}

TEST_F(FolderRecordsTest, ReminderFoldersBeforeAndAfterToday)
{
    // Held for the whole test, because today is taken from the clock when the folders are asked
    // for.
    const FixedClock clock(QDateTime(QDate(2026, 6, 10), QTime(12, 0), Qt::LocalTime));
    const QDate today(2026, 6, 10);
    const auto dayFolder = [&](const QString &path, QDate day) {
        Folder *folder = makeFolder(plain, path);
        folder->setRemindDate(QDateTime(day, QTime(0, 0), Qt::LocalTime));
        return folder;
    };
    Folder *tomorrow = dayFolder("Tarnwick/ReviewOn/tomorrow", today.addDays(1));
    Folder *yesterday = dayFolder("Tarnwick/ReviewOn/yesterday", today.addDays(-1));
    dayFolder("Tarnwick/ReviewOn/today", today);
    // Its date is three days back, yet the folder is left out of the earlier reminders. The folder
    // for today is in neither answer, and the one in the dotted account is kept out by the
    // address.
    dayFolder("Tarnwick/ReviewOn/PastDue", today.addDays(-3));
    Folder *elsewhere = makeFolder(dotted, "INBOX.Tarnwick.ReviewOn.x");
    elsewhere->setRemindDate(QDateTime(today.addDays(2), QTime(0, 0), Qt::LocalTime));

    EXPECT_EQ(FolderRecords::allReminderFolders("plain@example.test", true, context),
              QList<Folder *>{tomorrow});
    EXPECT_EQ(FolderRecords::allReminderFolders("plain@example.test", false, context),
              QList<Folder *>{yesterday});
}

TEST_F(FolderRecordsTest, LookupsMatchValuesLiterally)
{
    Thread *star = makeThread("*");
    Thread *percent = makeThread("a%b?");
    makeThread("a%bc");
    makeThread("plain");
    // A failed lookup and an empty one both become an empty set here, which is why the unsupported
    // operator below is tested on the returned value itself.
    const auto ids = [](const std::optional<QList<platform::ManagedObject *>> &found) {
        QSet<QString> result;
        for (platform::ManagedObject *record : found.value_or(QList<platform::ManagedObject *>{}))
            result.insert(record->value("threadId").toString());
        return result;
    };
    // As a pattern the star would match all four threads. In the next lookups a%b? would also take
    // in a%bc, while the case of the letters may differ under LIKE.
    EXPECT_EQ(ids(RecordLookup::resultsForRequest("Thread", "threadId", "*", "", context)),
              QSet<QString>{"*"});
    EXPECT_EQ(
        ids(RecordLookup::resultsForRequest("Thread", "threadId", "a%b?", "LIKE[c]", context)),
        QSet<QString>{"a%b?"});
    EXPECT_EQ(
        ids(RecordLookup::resultsForRequest("Thread", "threadId", "A%B?", "like[cd]", context)),
        QSet<QString>{"a%b?"});
    EXPECT_EQ(ids(RecordLookup::resultsForRequest("Thread", "threadId", "a%b?", "==", context)),
              QSet<QString>{"a%b?"});
    EXPECT_FALSE(RecordLookup::resultsForRequest("Thread", "threadId", "x", "MATCHES", context));

    EXPECT_EQ(RecordLookup::getOrCreate("Thread", "threadId", "*", "=", context), star);
    EXPECT_EQ(RecordLookup::first<Thread>("threadId", "a%b?", context), percent);
    // A null value, a null string and the key messages are refused, and the count of four below
    // shows that none of them left a new thread.
    EXPECT_EQ(RecordLookup::getOrCreate("Thread", "threadId", QVariant(), "", context), nullptr);
    EXPECT_EQ(RecordLookup::getOrCreate("Thread", "threadId", QString(), "", context), nullptr);
    EXPECT_EQ(RecordLookup::getOrCreate("Thread", "messages", "x", "", context), nullptr);
    EXPECT_EQ(countOf("Thread"), 4);
    Thread *created = RecordLookup::getOrCreate<Thread>("threadId", "new@x", context);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->threadId(), "new@x");
    EXPECT_EQ(countOf("Thread"), 5);
}

TEST_F(FolderRecordsTest, HandOverKeepsIdentityAcrossContexts)
{
    Folder *folder = makeFolder(plain, "INBOX");
    save();
    auto child =
        platform::ManagedObjectContext::createChild(platform::ConcurrencyType::MainQueue, context);
    // In its own context a record is handed back unchanged; in the child it is a different object
    // with the same object id.
    EXPECT_EQ(RecordHandOver::makeSafe(folder, context), folder);
    Folder *inChild = RecordHandOver::makeSafe(folder, child);
    ASSERT_TRUE(inChild);
    EXPECT_NE(inChild, folder);
    EXPECT_EQ(inChild->objectID(), folder->objectID());
    EXPECT_EQ(inChild->path(), "INBOX");
    // The casts give the null pointers a type, which decides which form of makeSafe is called.
    EXPECT_EQ(RecordHandOver::makeSafe(static_cast<Folder *>(nullptr), child), nullptr);
    EXPECT_EQ(
        RecordHandOver::makeSafe(nullptr, static_cast<platform::ManagedObjectContext *>(nullptr)),
        nullptr);

    // A folder lookup with an account of another context works in the asked context.
    EXPECT_EQ(FolderRecords::folderForPath("INBOX", plain, child), inChild);
}

} // namespace
} // namespace tarnwick::test
