/*
 * Stands in for the collaborators of a thread list and drives the real controller from a test
 * case. SetUp builds the store, engine, account, folders and contacts. The case then adds its own
 * records, openList() saves them and wires the list to three recording doubles, and show()
 * switches what it displays. Calls going out of the list land in the doubles, while rows are read
 * back through described(), threadRows() and rowOf(). Both openList() and show() end in settle(),
 * so a case reads rows only after loading has finished.
 */
#pragma once

// A thread list on a real store and coordinator, shown on the virtual display, with builders
// for the records its cases need (all in the main context, which the list reads live).

#include "app/ReaderPane.h"
#include "app/SearchFieldController.h"
#include "platform/Calendar.h"
#include "platform/UserDefaults.h"
#include "rules/CategoryType.h"
#include "store/Account.h"
#include "store/Attachment.h"
#include "store/Contact.h"
#include "store/DataStoreService.h"
#include "store/Draft.h"
#include "store/Folder.h"
#include "store/Message.h"
#include "store/ReviewList.h"
#include "store/StoreStack.h"
#include "store/Thread.h"
#include "tests/app/EngineSupport.h"
#include "tests/support/ScopedDataHome.h"
#include "tests/support/Wait.h"
#include "threadlist/ThreadListModel.h"
#include "threadlist/ThreadListPopovers.h"
#include "threadlist/ThreadTableView.h"
#include "threadlist/ThreadTableViewController.h"
#include "widgets/NSTextFieldClickable.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QWidget>

#include <gtest/gtest.h>
#include <memory>
#include <ostream>

// GoogleTest finds PrintTo by argument-dependent lookup, so this overload has to sit in the
// namespace of QString itself. Failed comparisons then show quoted text instead of a dump of
// characters or bytes.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace tarnwick::test {

// Keeps what the list asked of the reader, in call order, so a case can check the sequence as well
// as the last value. The pointers are stored as passed and not owned, and a null thread or draft
// is appended like any other.
class RecordingReader final : public ReaderPane {
public:
    void disableCompleteAction(bool disable) override { completeDisabled.append(disable); }
    void toggleOpenClosed() override { ++toggles; }
    void setThread(Thread *thread) override { shown.append(thread); }
    void setDraft(Draft *draft) override { previews.append(draft); }
    void setBatchSelect(qint64 count, bool drafts) override
    {
        // The count is narrowed to int so that entries compare simply with pairs such as {2,
        // false}.
        batches.append({int(count), drafts});
    }
    void openComposeForDraft(Draft *draft) override { opened.append(draft); }
    void replyToShownThread(int type) override { replies.append(type); }
    void closeFilePreview() override { ++previewCloses; }
    int previewCloses = 0;
    QList<bool> completeDisabled;
    int toggles = 0;
    QList<Thread *> shown;
    QList<Draft *> previews;
    QList<std::pair<int, bool>> batches;
    QList<Draft *> opened;
    QList<int> replies;
};

// Popovers the test answers: each opening is recorded, and its callback waits for the test
// to confirm, cancel or pick. Opening the next drops the one before, as the real ones do.
class ScriptedPopovers final : public ThreadListPopovers {
public:
    // One opening, with only the fields its kind uses filled in. An edge or days of -1 means that
    // kind of popover records none: edge is set by "approve" alone and days by "date" alone. A
    // help tip puts its title in prompt and its text in details.
    struct Opened {
        QString kind; // "approve", "date", "list", "folder", "help", "more"
        QString prompt;
        QString details;
        QWidget *view = nullptr;
        QRect anchor;
        int edge = -1;
        int days = -1;
        bool calendar = false;
        QStringList identifiers;
    };
    void openApproveSelector(const QString &prompt, QWidget *view, const QRect &anchor, int edge,
                             const QString &details, std::function<void()> onConfirm) override
    {
        Opened o = make("approve", view, anchor);
        o.prompt = prompt;
        o.details = details;
        o.edge = edge;
        open(o);
        // The callback is stored after open(), because open() cancels first and would wipe it if
        // it were set earlier. The date, list and folder selectors below depend on the same order.
        m_confirm = std::move(onConfirm);
    }
    void openDateSelector(int days, bool showCalendar, QWidget *view, const QRect &anchor,
                          std::function<void(const QDate &)> onSelect) override
    {
        Opened o = make("date", view, anchor);
        o.days = days;
        o.calendar = showCalendar;
        open(o);
        m_date = std::move(onSelect);
    }
    void openListSelector(QWidget *view, const QRect &anchor,
                          std::function<void(ReviewList *)> onSelect) override
    {
        open(make("list", view, anchor));
        m_list = std::move(onSelect);
    }
    // The account is left unnamed and is not recorded, so a case can't check it from the opened
    // entry.
    void openFolderSelector(Account *, QWidget *view, const QRect &anchor,
                            std::function<void(Folder *)> onSelect) override
    {
        open(make("folder", view, anchor));
        m_folder = std::move(onSelect);
    }
    // Goes through open() like the selectors, so showing a tip also drops a callback that was
    // still waiting. closeHelpTip() only clears the shown flag and leaves callbacks alone.
    void showHelpTip(const QString &title, const QString &text, QWidget *view) override
    {
        Opened o = make("help", view, {});
        o.prompt = title;
        o.details = text;
        open(o);
    }
    void closeHelpTip() override { shown = false; }
    void openMoreActions(const QStringList &identifiers, ActionBar *, QWidget *anchor) override
    {
        Opened o = make("more", anchor, {});
        o.identifiers = identifiers;
        open(o);
    }
    // Opening and closing the sources for a drag is only counted; it doesn't affect
    // popoverCurrentlyShown().
    void openSourcesForDrag() override { ++sourcesOpened; }
    void closeSourcesForDrag() override { ++sourcesClosed; }
    bool popoverCurrentlyShown() const override { return shown; }

    // The callback is moved out of the member before it runs, so it may open another popover whose
    // own callback then survives. A second confirm() finds nothing waiting and only clears the
    // flag.
    void confirm()
    {
        shown = false;
        if (auto done = std::exchange(m_confirm, {}))
            done();
    }
    // Drops every waiting callback without calling it. The record in opened stays, so a cancelled
    // popover can still be checked.
    void cancel()
    {
        shown = false;
        m_confirm = {};
        m_date = {};
        m_list = {};
        m_folder = {};
    }
    // Answers only a waiting date selector. Called while a list selector is up, it hides the
    // popover but runs nothing, and the list callback keeps waiting.
    void pickDate(const QDate &day)
    {
        shown = false;
        if (auto done = std::exchange(m_date, {}))
            done(day);
    }
    void pickList(ReviewList *list)
    {
        shown = false;
        if (auto done = std::exchange(m_list, {}))
            done(list);
    }
    void pickFolder(Folder *folder)
    {
        shown = false;
        if (auto done = std::exchange(m_folder, {}))
            done(folder);
    }

    // The full history of openings, oldest first; nothing here removes an entry, so its size
    // counts every popover opened in the case.
    QList<Opened> opened;
    bool shown = false;
    int sourcesOpened = 0;
    int sourcesClosed = 0;

private:
    static Opened make(const QString &kind, QWidget *view, const QRect &anchor)
    {
        Opened o;
        o.kind = kind;
        o.view = view;
        o.anchor = anchor;
        return o;
    }
    // The single path by which a popover becomes shown. Cancelling first means no callback of an
    // earlier popover can be answered by mistake.
    void open(const Opened &o)
    {
        cancel();
        opened.append(o);
        shown = true;
    }
    // At most one of these four is set once an opener returns; after a help tip or the more menu,
    // none is.
    std::function<void()> m_confirm;
    std::function<void(const QDate &)> m_date;
    std::function<void(ReviewList *)> m_list;
    std::function<void(Folder *)> m_folder;
};

class RecordingSearchField final : public SearchFieldController {
public:
    void clearSearchField() override { ++cleared; }
    void searchUnchangedQuery(const QString &query) override { unchanged.append(query); }
    int cleared = 0;
    QStringList unchanged;
};

// Fixture for the list cases. The records a case needs at the start go in between SetUp() and
// openList(); helpers that read or switch the list need openList() first, since list is null until
// then.
class ThreadListTest : public ::testing::Test {
protected:
    using Row = ThreadListRow;
    using Kind = ThreadListRow::Kind;

    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        stack = std::make_unique<StoreStack>();
        main = stack->managedObjectContext();
        ASSERT_TRUE(main);
        engine = makeEngine();
        engine->setManagedObjectContext(main);
        engine->dataStoreService()->setPrivateWriterContext(stack->privateWriterContext());
        // Passed by address, with the fixture keeping ownership.
        engine->dataStoreService()->setUserDefaults(&defaults);
        // The launch clean-up runs on the queued context; the records below are made after it,
        // or it would take a thread made a moment before its message for an empty one.
        for (int i = 0; i < 3; ++i)
            engine->dataStoreService()->queuedManagedObjectContext()->performAndWait([] {});
        // The account has to exist before folder() is called, as folder() attaches each folder to
        // it. The paths given here are repeated in the folders below, and the two must stay the
        // same text.
        account = insertRecord<Account>(*main);
        account->setAddress("me@example.test");
        account->setAccountName("Work");
        account->setNamespaceDelimiter("/");
        account->setInboxFolderPath("INBOX");
        account->setReviewFolderPath("Tarnwick/SetAside");
        account->setCompleteFolderPath("Tarnwick/Completed");
        account->setSentFolderPath("Sent");
        account->setDeletedFolderPath("Tarnwick/Deleted");
        account->setPastDueFolderPath("Tarnwick/ReviewOn/PastDue");
        inbox = folder("INBOX", CategoryInbox);
        sent = folder("Sent", CategorySent);
        setAside = folder("Tarnwick/SetAside", CategorySetAside);
        archive = folder("Tarnwick/Completed", CategoryArchive);
        deleted = folder("Tarnwick/Deleted", CategoryDeleted);
        pastDue = folder("Tarnwick/ReviewOn/PastDue", CategoryPastDue);
        // The second contact has the account's own address and the first does not. thread() sends
        // from the first, so a message of one's own has to be made through message() with me.
        other = makeContact("ann@example.test", "Ann Other");
        me = makeContact("me@example.test", "Me Myself");
    }

    void TearDown() override
    {
        // The list goes first because it was loaded with the engine, and the context and stack go
        // only after the engine is retired. Clearing the clock keeps a time set by one case from
        // reaching the next.
        list.reset();
        platform::Calendar::setClock({});
        retireEngine(engine);
        main.reset();
        stack.reset();
    }

    // Made after the records the case starts with; shows the Inbox once loaded.
    void openList(int width = 420, int height = 700)
    {
        // As records reach the main context in the application: saved into it.
        ASSERT_EQ(main->save(), std::nullopt);
        list = std::make_unique<ThreadTableViewController>();
        list->setReader(reader);
        list->setSearchFieldController(search);
        list->setPopovers(popovers);
        // The provider reads the field each time it is called, so a case can change
        // sidebarCategory later without setting the provider again.
        list->setSelectedCategoryProvider([this] { return sidebarCategory; });
        list->view()->resize(width, height);
        list->view()->show();
        list->view()->activateWindow();
        // Loading comes last, when the collaborators are in place and the view is sized and
        // visible.
        list->load(*engine);
        settle();
    }

    void settle()
    {
        // A timeout fails the case, but the assertion returns only from this helper, so the caller
        // carries on. After the wait, one pass over the event loop delivers what is already
        // posted.
        ASSERT_TRUE(waitUntil([&] { return list->waitingForArrayControllersCount() == 0; }));
        QCoreApplication::processEvents();
    }

    void show(int category, const QString &folder = {}, const QString &completed = {},
              const QString &incomplete = {}, const QString &query = {})
    {
        // The two arguments after the folder are always passed empty. sidebarCategory is not
        // changed here, so a case that needs the two to agree sets it as well.
        list->setNewFilterCategory(category, folder, {}, {}, completed, incomplete, query);
        settle();
    }

    Folder *folder(const QString &path, int category = 0)
    {
        Folder *f = insertRecord<Folder>(*main);
        f->setPath(path);
        f->setCategory(category);
        f->setAccount(account);
        return f;
    }

    Folder *reminderFolder(QDate day)
    {
        // The day is written as month, day and year: 5 March 2024 gives
        // "Tarnwick/ReviewOn/03052024". The category stays 0, and the remind date is the start of
        // that day.
        Folder *f = folder(QStringLiteral("Tarnwick/ReviewOn/") + day.toString("MMddyyyy"));
        f->setRemindDate(platform::Calendar::startOfDay(day));
        return f;
    }

    Contact *makeContact(const QString &email, const QString &name)
    {
        Contact *contact = insertRecord<Contact>(*main);
        contact->setEmail(email);
        contact->setName(name);
        return contact;
    }

    Message *message(Thread *thread, Folder *where, const QDateTime &when, Contact *from)
    {
        Message *m = insertRecord<Message>(*main);
        m->setMessageId(QStringLiteral("m%1@example.test").arg(++serial));
        m->setSubject(thread->threadId());
        m->setFolder(where);
        m->setThread(thread);
        // Stored as seconds from the reference date, while the day below is the start of the same
        // date.
        m->setSenderDate(Message::referenceDate().secsTo(when));
        m->setDay(platform::Calendar::startOfDay(when));
        // With a null sender, the contact, address and name are all left unset.
        if (from) {
            m->setFromContact(from);
            m->setFromAddress(from->email());
            m->setFromName(from->name());
        }
        // Keeps the newest message as the primary one, in whatever order they are made. With
        // messages at(2), at(0) and at(1), the second takes over and the third does not. On equal
        // times the first one made stays.
        if (!thread->primaryMessage() || thread->primaryMessage()->senderDate() < m->senderDate())
            thread->setPrimaryMessage(m);
        return m;
    }

    // A thread of one message from someone else.
    Thread *thread(const QString &subject, Folder *where, const QDateTime &when,
                   const QString &preview = QStringLiteral("Some words"))
    {
        Thread *t = insertRecord<Thread>(*main);
        // Set before message() is called, which copies the thread id into the subject. That is why
        // rowOf() and described() can find a thread by its subject.
        t->setThreadId(subject);
        Message *m = message(t, where, when, other);
        m->setPreview(preview);
        return t;
    }

    // Only the record is made; no file is written at the path.
    void attach(Message *m, const QString &name)
    {
        Attachment *a = insertRecord<Attachment>(*main);
        a->setName(name);
        a->setFilepath(QStringLiteral("file:///tmp/") + name);
        m->addAttachmentsObject(a);
    }

    QDateTime at(int daysAgo, int hour = 12) const
    {
        // Days count back from Calendar::today(), so at(1, 9) is yesterday's start plus 32400
        // seconds, and a negative number of days lies in the future.
        return platform::Calendar::startOfDay(platform::Calendar::today().addDays(-daysAgo))
            .addSecs(hour * 3600);
    }

    // The rows in a readable form: "D" day header, titles as they are, "T:<subject>" threads.
    QStringList described() const
    {
        QStringList out;
        const ThreadListRows &rows = list->model().rows();
        for (int i = 0; i < rows.size(); ++i) {
            // A day header followed by a thread made as "Lunch" reads as "D", "T:Lunch". Kinds
            // without a case of their own appear with their plain row text.
            switch (rows[i].kind) {
            case Kind::DayHeader:
                out << "D";
                break;
            case Kind::SectionTitle:
                out << rows[i].title;
                break;
            case Kind::Thread:
                out << "T:" + list->threadAtRow(i)->threadId();
                break;
            case Kind::Draft:
                out << "Draft";
                break;
            default:
                out << list->plainRowText(i);
            }
        }
        return out;
    }

    int threadRows() const
    {
        // Drafts, titles and day headers are not counted.
        return int(std::count_if(list->model().rows().cbegin(), list->model().rows().cend(),
                                 [](const Row &r) { return r.kind == Kind::Thread; }));
    }

    int rowOf(const QString &subject) const
    {
        // Rows without a thread are skipped, the first match wins when subjects repeat, and -1
        // means the subject is not listed.
        for (int i = 0; i < list->model().rowCount(); ++i) {
            if (Thread *t = list->threadAtRow(i); t && t->threadId() == subject)
                return i;
        }
        return -1;
    }

    // Declared first, so it is destroyed last, after the stack and everything else that may use
    // the data home.
    ScopedDataHome home;
    std::unique_ptr<StoreStack> stack;
    std::shared_ptr<platform::ManagedObjectContext> main;
    std::unique_ptr<TarnwickService> engine;
    platform::UserDefaults defaults{QString()};
    // The fixture keeps its own share of each double, so the recordings can still be read after
    // the list is gone.
    std::shared_ptr<RecordingReader> reader = std::make_shared<RecordingReader>();
    std::shared_ptr<RecordingSearchField> search = std::make_shared<RecordingSearchField>();
    std::shared_ptr<ScriptedPopovers> popovers = std::make_shared<ScriptedPopovers>();
    std::unique_ptr<ThreadTableViewController> list;
    int sidebarCategory = CategoryInbox;
    int serial = 0;
    // Plain pointers to records inserted into main, not deleted by the fixture.
    Account *account = nullptr;
    Folder *inbox = nullptr;
    Folder *sent = nullptr;
    Folder *setAside = nullptr;
    Folder *archive = nullptr;
    Folder *deleted = nullptr;
    Folder *pastDue = nullptr;
    Contact *other = nullptr;
    Contact *me = nullptr;
};

} // namespace tarnwick::test
