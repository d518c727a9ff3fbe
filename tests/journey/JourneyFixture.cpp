/*
 * Runs the assembled program against local mail servers and drives it with key and mouse events.
 * The servers and one filled mailbox are shared by a suite, while each test builds its own data
 * home, defaults, engine and shell, then waits until the Inbox has filled. The helpers send input
 * or poll the program's state with waitUntil, which lets the main thread go on handling events, so
 * they belong on that thread. Tear-down takes the pieces apart in a fixed order, the shell before
 * the engine it uses.
 */
#include "tests/journey/JourneyFixture.h"

#include "app/demo/DemoMailbox.h"
#include "compose/ComposeWebViewTW2.h"
#include "compose/ComposeWindowController.h"
#include "program/ProgramAssembly.h"
#include "reader/ReaderPage.h"
#include "store/Message.h"
#include "store/Thread.h"
#include "tests/journey/HostileMail.h"
#include "tests/support/Activation.h"
#include "tests/support/Wait.h"
#include "threadlist/ThreadListModel.h"
#include "threadlist/ThreadListRow.h"
#include "threadlist/ThreadTableView.h"
#include "widgets/TWWebView.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QScrollBar>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <iostream>
#include <iterator>

namespace tarnwick::test {

using namespace std::chrono_literals;

namespace {

// Messages of the demo's generator: a few hundred, as the demo shows.
constexpr int kDemoMessages = 300;
// A fixed seed starts the generator from the same point on every run.
constexpr quint32 kDemoSeed = 20261214;

// State shared by the tests of a suite. A null servers pointer means the servers or the mailbox
// are not ready, and the two users are only meaningful while it is set.
struct Suite {
    std::unique_ptr<MailServers> servers;
    MailUser user;
    MailUser sender;
};

Suite &suite()
{
    // Built on first use, so it doesn't depend on the order in which static objects are
    // initialised. The servers are released by TearDownTestSuite rather than at program exit.
    static Suite s;
    return s;
}

// The web engine takes its schemes and GL sharing only before the application object exists:
// this runs while the test executable starts, as the program's main() does first.
const bool engineReady = [] {
    prepareWebEngine();
    return true;
}();

const QStringList kOpenedSchemes{"http", "https", "file", "mailto", "ftp", "data"};

} // namespace

// While this object lives, QDesktopServices::openUrl calls its open method for the listed schemes
// instead of starting a desktop application.
DesktopStandIn::DesktopStandIn()
{
    for (const QString &scheme : kOpenedSchemes)
        QDesktopServices::setUrlHandler(scheme, this, "open");
}

// The handlers refer to this object by pointer, so they must be removed before it goes.
DesktopStandIn::~DesktopStandIn()
{
    for (const QString &scheme : kOpenedSchemes)
        QDesktopServices::unsetUrlHandler(scheme);
}

// Starts the servers, adds two users and imports the mailbox. Problems are printed and not
// asserted; they leave the servers pointer null, which makes SetUp of each test stop. A second
// call while the servers run returns at once.
void JourneyTest::SetUpTestSuite()
{
    Suite &s = suite();
    if (s.servers || !MailServers::available())
        return;
    QString error;
    MailServerOptions options;
    s.servers = MailServers::start(options, &error);
    if (!s.servers) {
        std::cerr << "journey: the mail servers did not start: " << error.toStdString() << '\n';
        return;
    }
    s.user = s.servers->addUser(QStringLiteral("dana"));
    s.sender = s.servers->addUser(QStringLiteral("friend"));
    QList<MailServers::StoredMessage> stored;
    const demo::DemoMailbox mailbox(kDemoSeed, s.user.address, QStringLiteral("Dana Demo"));
    // Demo folders are paths with slashes. They are split into components so that the servers can
    // build the folder name in their own form.
    for (const auto &message : mailbox.messages(kDemoMessages))
        stored.append({s.servers->folderName(message.folder.split(u'/')), message.rfc822,
                       message.seen});
    // These go unread into the Inbox, after the demo mail. The sender is a second account on the
    // same servers.
    for (const HostileMessage &message :
         hostileMessages("Friend <" + s.sender.address.toUtf8() + ">",
                         "Dana Demo <" + s.user.address.toUtf8() + ">"))
        stored.append({QStringLiteral("INBOX"), message.rfc822, false});
    if (!s.servers->import(s.user, stored)) {
        std::cerr << "journey: the mailbox could not be filled\n";
        // Dropping the servers turns a failed import into a clear failure in SetUp, instead of
        // tests that run on an incomplete mailbox.
        s.servers.reset();
    }
}

void JourneyTest::TearDownTestSuite()
{
    suite().servers.reset();
}

MailServers *JourneyTest::servers()
{
    return suite().servers.get();
}

const MailUser &JourneyTest::user()
{
    return suite().user;
}

const MailUser &JourneyTest::sender()
{
    return suite().sender;
}

// Skips where the servers cannot run at all, but fails where they could and did not start. The
// data home, defaults and accounts are prepared before the engine is made, and the program is
// launched only after the fixture has taken its pointers to the panes.
void JourneyTest::SetUp()
{
    QString why;
    if (!MailServers::available(&why))
        GTEST_SKIP() << why.toStdString();
    ASSERT_TRUE(servers()) << "the mail servers or the mailbox are not ready";
    m_watchdog = std::make_unique<Watchdog>(std::chrono::seconds(60));
    setPhase("start");
    m_home = std::make_unique<ScopedDataHome>();
    ASSERT_TRUE(m_home->isValid());
    ASSERT_TRUE(m_files.isValid());
    m_desktop = std::make_unique<DesktopStandIn>();
    m_defaults = std::make_unique<platform::UserDefaults>(
        QDir(m_files.path()).filePath(QStringLiteral("defaults.json")));
    // The welcome window has its own tests; the journey starts where a user who has seen it
    // starts.
    m_defaults->setValue(QStringLiteral("hasShownOnboarding7"), true);
    createAccounts(*servers(), {user()});
    // A fatal assertion inside createAccounts returns only from that function, so the failure has
    // to be checked here to stop SetUp.
    if (HasFatalFailure())
        return;

    m_engine = makeEngine();
    AppDelegate::Setup setup;
    // The program borrows the engine by reference and the fixture keeps ownership, so the shell
    // must be gone before the engine is retired.
    setup.engine = [this]() -> TarnwickService & { return *m_engine; };
    setup.defaults = m_defaults.get();
    setup.extraCaFile = servers()->caFile();
    assembleProgram(setup);
    // assembleProgram has filled the panes by now. They are copied out as their concrete types
    // here because setup is moved into the shell below. A pane of another type gives null and
    // fails the assertion.
    m_list = std::dynamic_pointer_cast<ThreadTableViewController>(setup.panes.threadList);
    m_reader = std::dynamic_pointer_cast<ThreadView>(setup.panes.reader);
    m_sidebar = std::dynamic_pointer_cast<TWSourceListViewController>(setup.panes.sidebar);
    ASSERT_TRUE(m_list && m_reader && m_sidebar);
    // Connected before launch so that early page loads are seen too. The success flag is ignored:
    // a failed load also records its build number, which is what waitForReader waits for.
    QObject::connect(m_reader.get(), &ThreadView::pageLoaded, [this](bool) {
        ++m_pagesLoaded;
        m_loadedBuild = m_reader->pageBuilds();
    });
    m_shell = std::make_unique<Shell>(std::move(setup));
    ASSERT_TRUE(m_shell->claimInstance());
    m_shell->launch();
    ASSERT_TRUE(waitUntil([&] { return hub().trace().contains("continueLaunching"); }, 30s));
    ASSERT_TRUE(waitUntil([&] { return window().isVisible(); }, 30s))
        << "the main window did not show";
    // A fixed size keeps the layout comparable between runs. The window is then activated because
    // press sends its keys to the active window.
    window().resize(1280, 820);
    ASSERT_TRUE(activate(&window()));
    setPhase("first sync");
    // The first sync is still running: the journey starts once the Inbox shows a page of
    // threads and the hostile ones.
    const bool filled = waitUntil(
        [&] {
            // The row count alone could be met by demo mail, so the forward message is required as
            // well.
            return threadRows().size() >= 25 &&
                   rowWithSubject(QString::fromLatin1(kThreeAttachmentsSubject)) >= 0;
        },
        180s);
    if (!filled) {
        // On a timeout the failure lists the subjects that did arrive, with a question mark for a
        // row that gives no thread.
        QStringList subjects;
        for (int row : threadRows())
            subjects.append(list().threadAtRow(row) ? list().threadAtRow(row)->subject()
                                                    : QStringLiteral("?"));
        FAIL() << "the Inbox shows " << subjects.size()
               << " threads: " << subjects.join(QStringLiteral(" | ")).toStdString();
    }
    expectStillUp("launch");
}

// This also runs after a skipped or failed SetUp, so the members may still be null. That is why
// the servers and the shell are tested before use.
void JourneyTest::TearDown()
{
    setPhase("tear-down");
    if (HasFailure() && servers())
        std::cerr << servers()->serverLog().right(3000).toStdString() << '\n';
    if (m_shell) {
        for (ComposeWindowController *compose : composeWindows())
            compose->window()->hide();
    }
    // The shell goes first, since it works with the panes, the engine and the defaults. The
    // fixture's own references to the panes follow, and then the engine is retired. The watchdog
    // goes last so that it covers the steps before it.
    m_shell.reset();
    m_list.reset();
    m_reader.reset();
    m_sidebar.reset();
    retireEngine(m_engine);
    m_desktop.reset();
    m_watchdog.reset();
}

// The phase is stored even when there is no watchdog yet.
void JourneyTest::setPhase(const std::string &phase)
{
    m_phase = phase;
    if (m_watchdog)
        m_watchdog->setPhase(phase);
}

// Writes into the test's temporary directory and replaces a file of the same name. The path is
// returned even when writing fails, because the failure recorded is not fatal and the test goes
// on.
QString JourneyTest::makeFile(const QString &name, const QByteArray &contents)
{
    const QString path = QDir(m_files.path()).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        ADD_FAILURE() << "cannot write " << path.toStdString();
    return path;
}

// ---- Inputs

void JourneyTest::press(int key, Qt::KeyboardModifiers modifiers)
{
    // The target is chosen once, before the first event, so the whole key sequence goes to one
    // window even if another becomes active midway.
    QWidget *target = QApplication::activeWindow();
    if (!target)
        target = &window();
    // Any event of a key (a modifier down, the key down or up) can close the window it went to
    // (a popover, a menu, a compose window), and events are handled between them: the rest
    // then go nowhere, as they do for a person, rather than to a window that is gone.
    const QPointer<QWindow> handle = target->window()->windowHandle();
    const auto send = [&handle](QEvent::Type type, int code, Qt::KeyboardModifiers held,
                                const QString &text) {
        if (!handle)
            return;
        qt_handleKeyEvent(handle, type, code, held, text);
        QCoreApplication::processEvents();
    };
    struct Modifier {
        Qt::KeyboardModifier flag;
        int key;
    };
    static constexpr Modifier kModifiers[] = {{Qt::ShiftModifier, Qt::Key_Shift},
                                              {Qt::ControlModifier, Qt::Key_Control},
                                              {Qt::AltModifier, Qt::Key_Alt},
                                              {Qt::MetaModifier, Qt::Key_Meta}};
    // Keys without a character, such as the arrows, give 0 here and are sent with empty text.
    const char ascii = QTest::keyToAscii(Qt::Key(key));
    const QString text = ascii ? QString(QChar::fromLatin1(ascii)) : QString();
    Qt::KeyboardModifiers held;
    // Modifiers go down in table order and come up in reverse, each event carrying those held
    // before it. For Control+Shift+X, Shift goes down with none held and Control with Shift held;
    // X is pressed and released with both; then Control comes up with both still held, and Shift
    // comes up with only itself.
    for (const Modifier &modifier : kModifiers) {
        if (modifiers & modifier.flag) {
            send(QEvent::KeyPress, modifier.key, held, {});
            held |= modifier.flag;
        }
    }
    send(QEvent::KeyPress, key, modifiers, text);
    send(QEvent::KeyRelease, key, modifiers, text);
    for (auto modifier = std::rbegin(kModifiers); modifier != std::rend(kModifiers); ++modifier) {
        if (modifiers & modifier->flag) {
            send(QEvent::KeyRelease, modifier->key, held, {});
            held &= ~modifier->flag;
        }
    }
}

// Sends to the given window, whether or not it is active, and that window has to stay open until
// the last character is sent.
void JourneyTest::type(QWidget *window, const QString &text)
{
    QWindow *handle = window->window()->windowHandle();
    for (const QChar c : text) {
        const QString one(c);
        // Qt numbers its letter and digit keys in sequence, so b becomes Key_A + 1 and 7 becomes
        // Key_0 + 7. Other characters go as Key_unknown, with the character itself carried by the
        // event text. Only upper-case letters get Shift.
        const int key = c.isLetter() ? Qt::Key_A + (c.toUpper().unicode() - 'A')
                        : c == u' '  ? int(Qt::Key_Space)
                        : c.isDigit() ? Qt::Key_0 + (c.unicode() - '0')
                                      : int(Qt::Key_unknown);
        const Qt::KeyboardModifiers modifiers = c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier;
        QTest::sendKeyEvent(QTest::Press, handle, Qt::Key(key), one, modifiers);
        QTest::sendKeyEvent(QTest::Release, handle, Qt::Key(key), one, modifiers);
    }
    QCoreApplication::processEvents();
}

void JourneyTest::clickRow(int row)
{
    ThreadTableView *table = list().tableView();
    const QModelIndex index = table->model()->index(row, 0);
    // The row is scrolled into view and events are handled before its rectangle is read, since
    // scrolling changes where the row lies.
    table->scrollTo(index);
    QCoreApplication::processEvents();
    const QRect rect = table->visualRect(index);
    // The click lands two thirds of the way across: a row 300 pixels wide that starts at 0 is
    // clicked at x = 200.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(rect.left() + rect.width() * 2 / 3, rect.center().y()));
    QCoreApplication::processEvents();
}

// Turns the asynchronous script call into a blocking one by handling events until the answer
// comes, for up to 20 seconds. Without a page argument it asks the reader's page.
QVariant JourneyTest::pageValue(const QString &script, QWebEnginePage *page)
{
    if (!page)
        page = reader().page();
    QVariant result;
    bool done = false;
    QPointer<QWebEnginePage> guard(page);
    page->runJavaScript(script, [&](const QVariant &value) {
        result = value;
        done = true;
    });
    // A page destroyed in the meantime also ends the wait. The result is then an invalid variant,
    // as it is when the time runs out.
    const bool answered = waitUntil([&] { return done || !guard; }, 20s);
    EXPECT_TRUE(answered) << "the page did not answer: " << script.toStdString();
    return result;
}

// Clicks the centre of the first matching element that has no child elements and a visible size.
// The text is a case-insensitive regular expression, and an empty one matches anything. Both
// arguments are placed in single-quoted script strings, so neither may contain a single quote.
// Returns false when nothing matches.
bool JourneyTest::clickInPage(const QString &selector, const QString &text)
{
    // Where the element lies in the view, in the view's pixels, once it is scrolled into it.
    const QString script =
        QStringLiteral(
            "(function () {"
            "  var pattern = %2 ? new RegExp(%2, 'i') : null;"
            "  var all = document.querySelectorAll(%1);"
            "  for (var i = 0; i < all.length; ++i) {"
            "    var e = all[i];"
            "    if (e.children.length || (pattern && !pattern.test(e.textContent))) continue;"
            "    var r = e.getBoundingClientRect();"
            "    if (r.width <= 0 || r.height <= 0) continue;"
            "    e.scrollIntoView({block: 'center'});"
            "    r = e.getBoundingClientRect();"
            "    return [r.left + r.width / 2, r.top + r.height / 2];"
            "  }"
            "  return null;"
            "})()")
            .arg(QStringLiteral("'%1'").arg(selector),
                 text.isEmpty() ? QStringLiteral("''") : QStringLiteral("'%1'").arg(text));
    // A script result of null converts to an empty list, which is how a missing element shows up
    // here.
    const QVariantList point = pageValue(script).toList();
    if (point.size() != 2)
        return false;
    TWWebView *view = reader().webView();
    const double zoom = view->page()->zoomFactor();
    // A web view takes its input through an inner widget, its focus proxy, so the click is sent
    // there when one exists.
    QWidget *target = view->focusProxy() ? view->focusProxy() : view;
    // The script measures in CSS pixels, which the zoom factor scales to view pixels: 100 at a
    // zoom of 1.5 becomes 150.
    const QPoint at(int(point[0].toDouble() * zoom), int(point[1].toDouble() * zoom));
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, at);
    QCoreApplication::processEvents();
    return true;
}

void JourneyTest::clickIntoEditor(ComposeWindowController *compose)
{
    // Through the document's prototype: names in quoted mail may shadow the document's own.
    QWebEngineView *view = compose->htmlComposer();
    // The point lies 6 pixels in from the left and at most 8 down, so it falls near the start of
    // the text: a block 10 high is clicked at 5, one 200 high at 8. The body element is preferred,
    // with the whole editor as the fallback.
    const QVariantList point =
        pageValue(QStringLiteral(
                      "(function () {"
                      "  var find = Document.prototype.querySelector;"
                      "  var block = find.call(document, '#tw-body') ||"
                      "              find.call(document, '#tw-editor');"
                      "  if (!block) return null;"
                      "  var r = Element.prototype.getBoundingClientRect.call(block);"
                      "  return [r.left + 6, r.top + Math.min(r.height / 2, 8)];"
                      "})()"),
                  view->page())
            .toList();
    // This assertion ends only this helper, so a caller that depends on the click has to check for
    // a fatal failure.
    ASSERT_EQ(point.size(), 2) << "the compose page has no editor";
    const double zoom = view->page()->zoomFactor();
    QWidget *target = view->focusProxy() ? view->focusProxy() : view;
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier,
                      QPoint(int(point[0].toDouble() * zoom), int(point[1].toDouble() * zoom)));
    QCoreApplication::processEvents();
}

// ---- State

QList<int> JourneyTest::threadRows() const
{
    // The result holds row numbers of the list, not positions among threads. Rows of other kinds
    // are left out, so the numbers can have gaps, and they hold only until the list changes.
    QList<int> rows;
    const ThreadListRows &all = list().model().rows();
    for (int i = 0; i < all.size(); ++i) {
        if (all[i].kind == ThreadListRow::Kind::Thread)
            rows.append(i);
    }
    return rows;
}

// Null when no row is selected, or when the list gives no thread for the selected row.
Thread *JourneyTest::selectedThread() const
{
    const int row = list().selectedRow();
    return row >= 0 ? list().threadAtRow(row) : nullptr;
}

// Returns the first row whose subject contains the text, matched with case, or -1 when there is
// none.
int JourneyTest::rowWithSubject(const QString &subject) const
{
    for (int row : threadRows()) {
        const Thread *thread = list().threadAtRow(row);
        if (thread && thread->subject().contains(subject))
            return row;
    }
    return -1;
}

// Waits first for the reader to show the selected thread, and then for its latest page build to
// finish loading.
bool JourneyTest::waitForReader(std::chrono::milliseconds timeout)
{
    const bool shown = waitUntil(
        [&] {
            Thread *selected = selectedThread();
            return selected && reader().thread() == selected;
        },
        timeout);
    if (!shown)
        return false;
    // The last page built has loaded (or reported its failure).
    waitUntil([&] { return m_loadedBuild == reader().pageBuilds(); }, std::min(timeout, 10000ms));
    noteThreadChange();
    return true;
}

// The text starts with a semicolon because it is meant to be appended to a failure message.
std::string JourneyTest::readerState() const
{
    const Thread *selected = selectedThread();
    const Thread *shown = reader().thread();
    return QStringLiteral("; selected row %1 (%2), the reader shows %3")
        .arg(list().selectedRow())
        .arg(selected ? selected->subject() : QStringLiteral("no thread"),
             shown ? shown->subject() : QStringLiteral("no thread"))
        .toStdString();
}

// Returns once the thread rows have stayed the same for 500 ms, and each change starts that time
// again. After 10 seconds it returns anyway, without reporting a failure.
void JourneyTest::waitForSettledRows()
{
    QList<int> rows = threadRows();
    QDeadlineTimer settled(500);
    waitUntil(
        [&] {
            const QList<int> now = threadRows();
            if (now != rows) {
                rows = now;
                settled.setRemainingTime(500);
            }
            return settled.hasExpired();
        },
        10s);
}

bool JourneyTest::waitForRows(int count, std::chrono::milliseconds timeout)
{
    return waitUntil([&] { return threadRows().size() >= count; }, timeout);
}

void JourneyTest::noteThreadChange()
{
    Thread *shown = reader().thread();
    const platform::ObjectID id = shown ? shown->objectID() : platform::ObjectID();
    // Only a thread that differs from the last one noted is counted, so repeated calls for the
    // same thread add nothing. An empty reader clears the remembered id, so the same thread counts
    // again when it comes back.
    if (shown && !(id == m_lastThread))
        ++m_threadChanges;
    m_lastThread = id;
}

QList<ComposeWindowController *> JourneyTest::composeWindows() const
{
    QList<ComposeWindowController *> out;
    for (ComposeWindow *window : hub().composeControllers()) {
        // The hub lists compose windows by their base type, and those of another concrete type are
        // left out.
        if (auto *compose = dynamic_cast<ComposeWindowController *>(window))
            out.append(compose);
    }
    return out;
}

// The caller passes the number of compose windows counted before the action that opens one. Null
// means that no window appeared within 20 seconds, or that it was not ready within 30 more.
ComposeWindowController *JourneyTest::waitForNewCompose(int before)
{
    if (!waitUntil([&] { return composeWindows().size() > before; }, 20s))
        return nullptr;
    ComposeWindowController *compose = composeWindows().last();
    // Being visible is not enough: the web view must be set up too before a test can use the
    // editor page.
    if (!waitUntil([&] { return compose->window() && compose->window()->isVisible() &&
                                compose->isWebviewSetup(); },
                   30s))
        return nullptr;
    return compose;
}

QList<QWidget *> JourneyTest::otherWindows() const
{
    QList<QWidget *> out;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget != &window() && widget->isVisible() && widget->isWindow() &&
            !(widget->windowFlags() & Qt::ToolTip) && widget->windowType() != Qt::Popup)
            out.append(widget);
    }
    return out;
}

void JourneyTest::expectStillUp(const char *phase, const QList<QWidget *> &expected)
{
    // Adds the phase to each failure reported below, including those from nested calls.
    SCOPED_TRACE(phase);
    EXPECT_TRUE(window().isVisible()) << "the main window is gone after " << phase;
    bool answered = false;
    // The queued connection matters: a direct call would set the flag at once on this thread,
    // while a queued one runs only when the event loop gets to it.
    QMetaObject::invokeMethod(
        qApp, [&answered] { answered = true; }, Qt::QueuedConnection);
    EXPECT_TRUE(waitUntil([&] { return answered; }, 5s))
        << "the main thread did not answer a queued call within 5 s after " << phase;
    for (QWidget *other : otherWindows()) {
        EXPECT_TRUE(expected.contains(other))
            << "a window is left open after " << phase << ": "
            << other->metaObject()->className() << " \"" << other->objectName().toStdString()
            << "\" titled \"" << other->windowTitle().toStdString() << '"';
    }
}

} // namespace tarnwick::test
