// Suggestions per keystroke in the search field over a large store: from the edit to the list
// rebuilt with both answers (subjects and contacts), and the main thread's share of it, over
// typed sequences of 1 to 8 characters (common, rare, absent and accented text). The store is
// written to its file first, as after a day of use. Prints a table; goals in brackets.
//   search_suggestions_bench [--load N] [--each] [messages] [contacts] [people]
//   (defaults 200,000, 20,000 and 2,000; runs on the offscreen platform)
// Each sequence is typed three times. --each prints every keystroke with its two answers.
// --load N types beside another process that keeps N cores busy and writes to the disk (the
// goal holds with every core loaded: --load $(nproc)).
#include "bench/LoadProcess.h"
#include "nexil/SearchMenuPopover.h"
#include "nexil/TWSearchField.h"
#include "nexil/TWSearchFieldController.h"
#include "nexil/TWSearchFieldControllerDelegate.h"
#include "platform/AddressBook.h"
#include "platform/Calendar.h"
#include "rules/CategoryType.h"
#include "store/Account.h"
#include "store/Contact.h"
#include "store/DataStoreService.h"
#include "store/Folder.h"
#include "store/Message.h"
#include "store/StoreStack.h"
#include "store/Thread.h"
#include "sync/TarnwickService.h"
#include "tests/app/EngineSupport.h"
#include "tests/support/ScopedDataHome.h"
#include "tests/support/Wait.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMainWindow>

#include <algorithm>
#include <cstdio>

using namespace tarnwick;

namespace {

// The generated names and subjects pick from this list by index modulo its length, so adding,
// removing or moving a word changes the text of the whole store and makes the figures hard to
// compare with earlier ones.
const char *const kWords[] = {
    "meeting", "invoice", "report",  "plan",     "review", "lunch",   "budget",   "travel",
    "project", "update",  "release", "contract", "team",   "weekend", "question", "draft",
    "Élodie",  "élève",   "café",    "résumé",   "naïve",  "Zürich",  "señor",    "Ærø",
};
constexpr int kWordCount = int(sizeof(kWords) / sizeof(kWords[0]));

class BenchBook final : public platform::AddressBook {
public:
    explicit BenchBook(int people)
    {
        for (int i = 0; i < people; ++i)
            m_people.append({QString::number(i),
                             QStringLiteral("First%1").arg(i),
                             QString::fromUtf8(kWords[i % kWordCount]) + QString::number(i),
                             {QStringLiteral("book%1@people.test").arg(i)},
                             {}});
    }
    QList<platform::AddressBookPerson> people() const override { return m_people; }
    QList<platform::AddressBookGroup> groups() const override { return {}; }
    QList<platform::AddressBookPerson> members(const platform::AddressBookGroup &) const override
    {
        return {};
    }
    QList<platform::AddressBookPerson> peopleWithEmail(const QString &) const override
    {
        return {};
    }
    // Reports success with the id it was given but stores nothing, so the list of people stays the
    // same through the run.
    Result<QString> addPerson(const platform::AddressBookPerson &person) override
    {
        return person.id;
    }

private:
    QList<platform::AddressBookPerson> m_people;
};

// The least the controller needs: a fixed folder name, handed to the block before current()
// returns, and the engine. The query and selection calls do nothing, so no thread list work mixes
// with the typing.
class BenchDelegate final : public TWSearchFieldControllerDelegate {
public:
    explicit BenchDelegate(TarnwickService &engine)
        : m_engine(engine)
    {
    }
    void current(const std::function<void(const QString &)> &block) override { block("Inbox"); }
    void setNewSearchAllFoldersQuery(const QString &) override {}
    void selectThreadRowAfterNextLoadWithMessageId(const QString &) override {}
    void clearAllSearchQueries() override {}
    TarnwickService *emailService() override { return &m_engine; }

private:
    TarnwickService &m_engine;
};

// Works in one block on the context's queue and returns when the last save is done. The contacts
// are saved first, then the messages, each in a thread of its own. The text follows from the index
// alone, so equal arguments give equal names and subjects. With any messages there must be at
// least one contact, since each message picks a sender from the list.
void fill(const std::shared_ptr<platform::ManagedObjectContext> &context, int messages,
          int contacts)
{
    context->performAndWait([&] {
        auto *account = insertRecord<Account>(*context);
        account->setAddress("me@example.test");
        account->setInboxFolderPath("INBOX");
        auto *folder = insertRecord<Folder>(*context);
        folder->setPath("INBOX");
        folder->setCategory(CategoryInbox);
        folder->setAccount(account);
        QList<Contact *> people;
        for (int i = 0; i < contacts; ++i) {
            auto *contact = insertRecord<Contact>(*context);
            contact->setEmail(QStringLiteral("person%1@example.test").arg(i));
            // Steps of 7 through 24 words reach every word, as the two numbers have no common
            // factor. Contact 5 gets word 35 % 24 = 11 and is called "contract Person5".
            contact->setName(QStringLiteral("%1 Person%2")
                                 .arg(QString::fromUtf8(kWords[(i * 7) % kWordCount]))
                                 .arg(i));
            people.append(contact);
        }
        context->save();
        const double now = Message::referenceDate().secsTo(platform::Calendar::now());
        for (int i = 0; i < messages; ++i) {
            auto *thread = insertRecord<Thread>(*context);
            auto *message = insertRecord<Message>(*context);
            thread->setThreadId(QStringLiteral("t%1").arg(i));
            message->setMessageId(QStringLiteral("m%1@bench").arg(i));
            // The three words change at different rates, which varies their combinations. Message
            // 30 takes words 6, 10 and 4: "Re: budget release for review number 30".
            message->setSubject(QStringLiteral("Re: %1 %2 for %3 number %4")
                                    .arg(QString::fromUtf8(kWords[i % kWordCount]),
                                         QString::fromUtf8(kWords[(i / 3) % kWordCount]),
                                         QString::fromUtf8(kWords[(i / 7) % kWordCount]))
                                    .arg(i));
            // Message 0 is the newest and each further one is a minute older; 200,000 messages
            // reach back about 139 days.
            message->setSenderDate(now - double(i) * 60.0);
            message->setFolder(folder);
            message->setThread(thread);
            // Senders as in real mail: a few write often, most now and then, and a quarter of
            // the contacts (people only ever written to) never.
            const double u = double((quint64(i) * 2654435761u) % 1000003u) / 1000003.0;
            // The multiplied index spreads u evenly over 0 to just under 1, and the fourth power
            // pushes the picks towards the front. With 20,000 contacts, u = 0.5 gives index 937,
            // so about half the messages come from the first 938 contacts. The index stays below
            // three quarters of the list.
            Contact *from = people[qsizetype(0.75 * double(people.size()) * u * u * u * u)];
            message->setFromContact(from);
            message->setFromAddress(from->email());
            thread->setPrimaryMessage(message);
            // Saves in batches of 5000, so that pending changes don't pile up over the whole fill;
            // the save after the loop takes the remainder.
            if (i % 5000 == 4999)
                context->save();
        }
        context->save();
    });
}

// Parallel lists with one entry per keystroke at the same index. Three of them hold times since
// the edit; mainThread holds a sum of busy stretches and so can be far below the total.
struct Figures {
    QList<double> total;
    QList<double> mainThread;
    QList<double> subjects;
    QList<double> contacts;
};

// Takes the value at p times the count, rounded down and held to the last index. "meetings" typed
// three times gives 24 samples: p95 is index 22, the second largest, and p = 1.0 is held to index
// 23, the worst. With the 6 samples of "re", p95 is already the worst.
double percentile(QList<double> values, double p)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype at = std::min(values.size() - 1, qsizetype(p * double(values.size())));
    return values[at];
}

void row(const char *what, double value, const char *unit, const char *goal)
{
    std::printf("%-58s %10.2f %-6s %s\n", what, value, unit, goal);
}

// Removes the first occurrence of the flag and closes the gap, so the numbers after it keep their
// fixed positions: "--each 1000" leaves 1000 in argv[1].
bool takeFlag(int &argc, char **argv, const char *flag)
{
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], flag) != 0)
            continue;
        // Runs up to argc itself, so the null pointer that ends argv moves down too.
        for (int j = i; j + 1 <= argc; ++j)
            argv[j] = argv[j + 1];
        --argc;
        return true;
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int load = bench::takeLoadArgument(argc, argv);
    if (load < 0)
        return 2;
    const bool each = takeFlag(argc, argv, "--each");
    const int rounds = 3;
    // The flags have to be taken out before this, as the three numbers are read by position. Text
    // that isn't a number becomes 0.
    const int messages = argc > 1 ? QString(argv[1]).toInt() : 200000;
    const int contacts = argc > 2 ? QString(argv[2]).toInt() : 20000;
    const int people = argc > 3 ? QString(argv[3]).toInt() : 2000;

    test::ScopedDataHome home;
    StoreStack stack;
    auto main = stack.managedObjectContext();
    auto engine = test::makeEngine();
    engine->setAddressBook(std::make_shared<BenchBook>(people));
    engine->setManagedObjectContext(main);
    engine->dataStoreService()->setPrivateWriterContext(stack.privateWriterContext());
    auto queued = engine->dataStoreService()->queuedManagedObjectContext();
    // Each empty block returns only after the queue has run it, which gives work the set-up put
    // there a chance to finish before the clock starts.
    for (int i = 0; i < 3; ++i)
        queued->performAndWait([] {});

    // Times the fill first and is then restarted for each keystroke; the answer gate below reads
    // the same clock, so its times count from the latest restart.
    QElapsedTimer clock;
    clock.start();
    fill(queued, messages, contacts);
    // The fill saved into the queued context. Typing is to be measured over the whole store, so
    // this waits until the main context counts all the messages.
    test::waitUntil(
        [&] {
            auto n = main->count(platform::FetchRequest(Message::entityName()));
            return n && n.value() >= messages;
        },
        std::chrono::minutes(10));
    // As after a day of use, the contacts' statistics are counted and in the file: the
    // counts the fill gave are not the ones the store would count, and until the timed write
    // every contact whose count changed is looked at in memory by each contact query.
    engine->dataStoreService()->updateAllContactStatistics();
    // Saved before the main context is written, so that the write includes what the queued context
    // still held.
    queued->performAndWait([&] { queued->save(); });
    engine->dataStoreService()->saveMainAndWait(std::chrono::minutes(10));
    std::printf("%d messages, %d contacts, %d address-book people stored in %.1f s\n\n", messages,
                contacts, people, clock.elapsed() / 1000.0);

    QMainWindow window;
    window.resize(1000, 700);
    BenchDelegate delegate(*engine);
    TWSearchFieldController controller;
    controller.setDelegate(&delegate);
    window.setCentralWidget(new QWidget);
    controller.searchField()->setParent(window.centralWidget());
    controller.searchField()->setGeometry(600, 10, 280, 24);
    window.show();

    SearchMenuPopover &popover = *controller.searchMenuPopover();
    // The text whose answers count for the current keystroke. An answer to an earlier text can
    // still come in and must not end the wait.
    QString waitingFor;
    int answered = 0;
    double mainMs = 0;
    double subjectsMs = 0;
    double contactsMs = 0;
    // The gate stands between an answer's arrival and its use in the list. It notes the arrival
    // time before calling apply(), and it must call apply() for each answer, or the list would
    // lack it.
    popover.setAnswerGate(
        [&](SearchMenuPopover::Answer answer, const QString &text, std::function<void()> apply) {
            if (text == waitingFor)
                (answer == SearchMenuPopover::Answer::Subjects ? subjectsMs : contactsMs) =
                    clock.nsecsElapsed() / 1e6;
            QElapsedTimer spent;
            spent.start();
            apply();
            // Counted for late answers to earlier texts as well, since they too occupy the main
            // thread during this keystroke.
            mainMs += spent.nsecsElapsed() / 1e6;
            // Follows apply(), so two answers counted means that both are in the list.
            if (text == waitingFor)
                ++answered;
        });

    // The labels are only printed. "élo" and "elo" differ in the accent alone, to compare the two.
    // Among 20,000 contacts "person12" begins 1,111 addresses: 12, 120 to 129, 1200 to 1299 and
    // 12000 to 12999.
    const struct {
        const char *name;
        const char *typed;
    } sequences[] = {
        {"common", "meetings"}, {"common", "re"},    {"rare", "zürich"},  {"rare", "number 1"},
        {"absent", "qxzqxzqx"}, {"accented", "élo"}, {"accented", "elo"}, {"contact", "person12"},
    };
    // A text typed, until both answers have been applied.
    const auto keystroke = [&](const QString &text) {
        // Brought to the form without filters or outer spaces that the gate compares with. It is
        // set, and the counters reset, before the edit, so that an answer arriving during the edit
        // is already counted.
        waitingFor = SearchMenuPopover::searchStringWithoutFilters(text.trimmed());
        answered = 0;
        mainMs = 0;
        QElapsedTimer edit;
        edit.start();
        controller.searchField()->setText(text);
        controller.searchFieldStringChanged();
        mainMs += edit.nsecsElapsed() / 1e6;
        test::waitUntil([&] { return answered >= 2; }, std::chrono::minutes(1));
    };
    bench::LoadProcess loader;
    // Started only now, so the load slows the typing but not the filling of the store.
    if (!loader.start(load, QDir::tempPath()))
        return 1;
    std::printf("load beside the typing: %s\n\n", qPrintable(loader.describe()));
    // One text before measuring: the list's window and the address book are made once.
    clock.restart();
    keystroke(QStringLiteral("w"));
    row("first keystroke after launch (not counted below)", clock.nsecsElapsed() / 1e6, "ms", "");
    controller.clearSearchField();
    std::printf("\n");

    Figures all;
    for (const auto &sequence : sequences) {
        Figures figures;
        const QString typed = QString::fromUtf8(sequence.typed);
        for (int round = 0; round < rounds; ++round) {
            // Each prefix is one keystroke: "zürich" gives six, "number 1" seven, because the
            // prefix ending in a space is skipped.
            for (int length = 1; length <= typed.size(); ++length) {
                const QString text = typed.left(length);
                // A trailing space starts no search: it only shows the list again.
                if (text.trimmed() != text)
                    continue;
                // Restarted right before the edit, as the total and both arrival times are read
                // from this clock.
                clock.restart();
                keystroke(text);
                figures.total.append(clock.nsecsElapsed() / 1e6);
                figures.mainThread.append(mainMs);
                figures.subjects.append(subjectsMs);
                figures.contacts.append(contactsMs);
                if (each)
                    std::printf("  %-10s %8.2f ms  subjects %8.2f  contacts %8.2f\n",
                                qPrintable(text), figures.total.last(), subjectsMs, contactsMs);
            }
            // Each round starts again from an empty field; the clearing isn't timed.
            controller.clearSearchField();
        }
        std::printf("%-9s %-10s p95 %8.2f ms  worst %8.2f ms  main p95 %6.2f ms\n", sequence.name,
                    sequence.typed, percentile(figures.total, 0.95), percentile(figures.total, 1.0),
                    percentile(figures.mainThread, 0.95));
        // Pools the samples, so the closing percentiles are taken over all 135 keystrokes and
        // longer sequences weigh more.
        all.total += figures.total;
        all.mainThread += figures.mainThread;
        all.subjects += figures.subjects;
        all.contacts += figures.contacts;
    }
    std::printf("\n");
    row("keystroke to the list rebuilt with both answers (p95)", percentile(all.total, 0.95), "ms",
        "[< 50]");
    // Both answers are timed from the same start, and each percentile is taken by itself, so this
    // figure and the next don't add up to the total.
    row("  of which the subject answer arrived after (p95)", percentile(all.subjects, 0.95), "ms",
        "");
    row("  of which the contact answer arrived after (p95)", percentile(all.contacts, 0.95), "ms",
        "");
    row("main thread per keystroke (p95)", percentile(all.mainThread, 0.95), "ms", "[< 8]");
    loader.stop();
    test::retireEngine(engine);
    return 0;
}
