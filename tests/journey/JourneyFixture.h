#pragma once

// The whole application as the program assembles it, over the test Dovecot and Postfix holding
// the demo's generated mail and the hostile messages, driven through its windows as a person
// drives it: keys go to the active window's display handle (so the shell's key routing sees
// them as it sees a person's), clicks go to the widgets under them. Every phase ends with the
// still-up check. Links and files the program would hand to the desktop go to a stand-in that
// only records them.

#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "app/Shell.h"
#include "app/TWSourceListViewController.h"
#include "platform/UserDefaults.h"
#include "platform/objectstore/ObjectID.h"
#include "reader/ThreadView.h"
#include "tests/app/EngineSupport.h"
#include "tests/journey/Watchdog.h"
#include "tests/support/MailServers.h"
#include "tests/support/ScopedDataHome.h"
#include "threadlist/ThreadTableViewController.h"

#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>
#include <memory>
#include <optional>

class QWebEnginePage;

namespace tarnwick {
class ComposeWindowController;
}

namespace tarnwick::test {

// Records what the program hands to the desktop's openers instead of opening it.
class DesktopStandIn final : public QObject {
    Q_OBJECT
public:
    DesktopStandIn();
    ~DesktopStandIn() override;
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl &url) { opened.append(url); }
};

class JourneyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // ---- The application
    AppDelegate &hub() const { return m_shell->delegate(); }
    MainWindow &window() const { return hub().window(); }
    ThreadTableViewController &list() const { return *m_list; }
    ThreadView &reader() const { return *m_reader; }
    TWSourceListViewController &sidebar() const { return *m_sidebar; }
    platform::UserDefaults &defaults() const { return *m_defaults; }

    // ---- Inputs
    // A key to the active window (the main window when none is active), as the display
    // server delivers it.
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void type(QWidget *window, const QString &text);
    // Ctrl+digit: the places' keys.
    void place(int digit) { press(Qt::Key_0 + digit, Qt::ControlModifier); }
    // A click on the row's text, away from its check circle, scrolling it into view first.
    void clickRow(int row);
    // Clicks the first element of the reader's page that `selector` finds and whose text
    // matches `text` (any when empty); false when there is none.
    bool clickInPage(const QString &selector, const QString &text = {});
    // A click where the user writes in a compose window: the start of the editor's own
    // block, below the page's toolbar.
    void clickIntoEditor(ComposeWindowController *compose);
    // The value of a script in the reader's page, or of `page` when given.
    QVariant pageValue(const QString &script, QWebEnginePage *page = nullptr);

    // ---- State
    QList<int> threadRows() const;
    Thread *selectedThread() const;
    // The row of the Inbox's thread whose subject contains `subject`; -1 when none.
    int rowWithSubject(const QString &subject) const;
    // Until the reader shows the selected row's thread and its page has loaded.
    bool waitForReader(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // The selection and what the reader shows, for failure messages.
    std::string readerState() const;
    // Until the list's rows stay the same for half a second (search results arrive in turns).
    void waitForSettledRows();
    // Until the list shows at least `count` thread rows.
    bool waitForRows(int count, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    QList<ComposeWindowController *> composeWindows() const;
    // The compose window that opened after `before` were open.
    ComposeWindowController *waitForNewCompose(int before);
    // The visible top-level windows other than the main window.
    QList<QWidget *> otherWindows() const;
    // Thread changes seen by `noteThreadChange` so far.
    int threadChanges() const { return m_threadChanges; }
    // Counts a change of the reader's thread since the last call.
    void noteThreadChange();

    // ---- The still-up check, after every phase: the main window shown, the main thread
    // answering a queued call within a bound, and no window left but those `expected`.
    void expectStillUp(const char *phase, const QList<QWidget *> &expected = {});

    // ---- Shared by the test cases
    static MailServers *servers();
    static const MailUser &user();
    static const MailUser &sender();
    void setPhase(const std::string &phase);
    // A file of the test's own to attach.
    QString makeFile(const QString &name, const QByteArray &contents);

    std::unique_ptr<Watchdog> m_watchdog;

private:
    std::unique_ptr<ScopedDataHome> m_home;
    QTemporaryDir m_files;
    std::unique_ptr<platform::UserDefaults> m_defaults;
    std::unique_ptr<TarnwickService> m_engine;
    std::shared_ptr<ThreadTableViewController> m_list;
    std::shared_ptr<ThreadView> m_reader;
    std::shared_ptr<TWSourceListViewController> m_sidebar;
    std::unique_ptr<Shell> m_shell;
    std::unique_ptr<DesktopStandIn> m_desktop;
    int m_pagesLoaded = 0;
    // The reader's page build whose load finished last.
    int m_loadedBuild = -1;
    int m_threadChanges = 0;
    platform::ObjectID m_lastThread;
    std::string m_phase;
};

} // namespace tarnwick::test
