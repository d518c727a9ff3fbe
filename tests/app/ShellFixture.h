#pragma once

// The shell over stand-ins that record what they are asked, settings in a throwaway file,
// and the store in a throwaway data home. Use:
//
//   ShellFixture shell;                 // nothing launched yet
//   shell.setup.engine = ...;           // optional: a coordinator of the test's own
//   shell.make();                       // the hub, its window and the key routing
//   shell.launch();                     // the launch steps, waited for
//
// Every recorded call also lands in `calls`, in order, so the tests can compare sequences.

#include "app/AppDelegate.h"
#include "app/KeyRouter.h"
#include "app/MainWindow.h"
#include "app/Shell.h"
#include "platform/UserDefaults.h"
#include "tests/support/ScopedDataHome.h"
#include "tests/support/Wait.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <vector>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace tarnwick::test {

// Pressing a modifier alone is a key event too; the logs leave those out.
inline bool isModifierKey(const QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Control:
    case Qt::Key_Shift:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
        return true;
    default:
        return false;
    }
}

struct CallLog {
    QStringList calls;
    void add(const QString &call) { calls.append(call); }
    bool contains(const QString &call) const { return calls.contains(call); }
};

class RecordingThreadList final : public ThreadListPane {
public:
    explicit RecordingThreadList(CallLog &log, bool syncs = true)
        : m_log(log)
        , m_syncs(syncs)
    {
    }
    void load(TarnwickService &engine) override
    {
        m_log.add(QStringLiteral("threadList.load"));
        if (m_syncs)
            ThreadListPane::load(engine);
    }
    // Counted, not logged: activation comes and goes with the virtual display's focus.
    void focusTable() override { ++focusTableCalls; }
    void dismissSearchSuggestions() override { ++dismissCalls; }
    void selectThreadRowWithMessageId(const QString &messageId) override
    {
        m_log.add(QStringLiteral("threadList.select ") + messageId);
    }
    int filterCategory() const override { return filter; }
    void setNewSearchAllFoldersQuery(const QString &query) override
    {
        m_log.add(QStringLiteral("threadList.search ") + query);
    }
    void clearAllSearchQueries() override
    {
        m_log.add(QStringLiteral("threadList.clearAllSearchQueries"));
    }
    void current(const CurrentFilter &block) const override
    {
        block(title, filter, {}, {}, {}, {});
    }
    QString title = QStringLiteral("Inbox");
    // Filter changes and moves go to `filters` when set.
    void setNewFilterCategory(int category) override
    {
        filter = category;
        if (filters)
            filters->add(QStringLiteral("category %1").arg(category));
    }
    void setNewFilterCategory(int category, const QString &folder, const QString &sender,
                              const QString &account, const QString &completedFolder,
                              const QString &incompleteFolder, const QString &searchQuery) override
    {
        filter = category;
        if (filters)
            filters->add(
                QStringLiteral("filter %1 %2 %3 %4 %5")
                    .arg(category)
                    .arg(folder, orNone(sender), orNone(account), orNone(completedFolder)));
    }
    bool sendThreads(const QList<platform::ObjectID> &threads, const ThreadTarget &target) override
    {
        QStringList ids;
        for (const auto &id : threads)
            ids.append(QString::number(id.rowID()));
        if (filters)
            filters->add(QStringLiteral("send %1 list %2 folder %3 category %4")
                             .arg(ids.join(QLatin1Char(',')))
                             .arg(target.list.rowID())
                             .arg(target.folder.rowID())
                             .arg(target.category));
        return true;
    }
    static QString orNone(const QString &text)
    {
        return text.isEmpty() ? QStringLiteral("none") : text;
    }
    CallLog *filters = nullptr;
    void willGetNewMessages(const CategoryReport &report) override
    {
        progress->add(
            QStringLiteral("threadList.willGet %1 %2").arg(report.category).arg(report.account));
    }
    // The list hears a did-get before the sidebar does: `beforeSidebarDidGet` sees the
    // sidebar as it was while the work ran.
    void didGetNewMessages(const CategoryReport &report) override
    {
        progress->add(
            QStringLiteral("threadList.didGet %1 %2").arg(report.category).arg(report.account));
        if (beforeSidebarDidGet)
            beforeSidebarDidGet(report);
    }
    void didCancelOperations() override { progress->add(QStringLiteral("threadList.cancel")); }
    std::function<void(const CategoryReport &)> beforeSidebarDidGet;
    int filter = 1;
    // Progress reports go to a log of their own, which the sidebar shares.
    CallLog *progress = nullptr;
    int focusTableCalls = 0;
    int dismissCalls = 0;

private:
    CallLog &m_log;
    bool m_syncs;
};

class RecordingSidebar final : public SidebarPane {
public:
    explicit RecordingSidebar(CallLog &log)
        : m_log(log)
    {
    }
    void load(TarnwickService &) override { m_log.add(QStringLiteral("sidebar.load")); }
    void openCategory(int category) override
    {
        m_log.add(QStringLiteral("openCategory %1").arg(category));
        SidebarPane::openCategory(category);
    }
    void openSources(bool toggle) override
    {
        m_log.add(toggle ? QStringLiteral("openSources sender") : QStringLiteral("openSources"));
    }
    void select(int category) { SidebarPane::openCategory(category); }
    void deselect() override { m_log.add(QStringLiteral("sidebar.deselect")); }
    void removeExtraViewControllers() override
    {
        m_log.add(QStringLiteral("sidebar.removeExtraViewControllers"));
    }
    void willGetNewMessages(const CategoryReport &report) override
    {
        progress->add(
            QStringLiteral("sidebar.willGet %1 %2").arg(report.category).arg(report.account));
    }
    void didGetNewMessages(const CategoryReport &report) override
    {
        progress->add(
            QStringLiteral("sidebar.didGet %1 %2").arg(report.category).arg(report.account));
    }
    void didCancelOperations() override { progress->add(QStringLiteral("sidebar.cancel")); }
    CallLog *progress = nullptr;

private:
    CallLog &m_log;
};

class RecordingReader final : public ReaderPane {
public:
    explicit RecordingReader(CallLog &log)
        : m_log(log)
    {
    }
    void setNeedsToCollapse(bool collapse) override
    {
        m_log.add(QStringLiteral("reader.collapse %1").arg(collapse));
    }
    void setEmailService(TarnwickService &) override { m_log.add(QStringLiteral("reader.engine")); }
    void clearThread() override { m_log.add(QStringLiteral("reader.clear")); }
    void openAfterNexil() override { m_log.add(QStringLiteral("reader.openAfterNexil")); }
    void openOriginal() override { m_log.add(QStringLiteral("reader.openOriginal")); }
    void redownloadContents() override { m_log.add(QStringLiteral("reader.redownload")); }
    bool capturesEvent(QKeyEvent *event) override
    {
        if (isModifierKey(event))
            return false;
        m_log.add(QStringLiteral("reader %1 %2")
                      .arg(event->type() == QEvent::KeyRelease ? "up" : "down",
                           QKeySequence(event->keyCombination()).toString()));
        return capturedKeys.contains(event->key());
    }
    QList<int> capturedKeys;

private:
    CallLog &m_log;
};

class RecordingSearch final : public SearchFieldController {
public:
    explicit RecordingSearch(CallLog &log)
        : m_log(log)
    {
    }
    QWidget *suggestionsTable() const override { return table; }
    bool capturesEvent(QKeyEvent *event, QObject *object) override
    {
        if (isModifierKey(event))
            return false;
        m_log.add(QStringLiteral("search %1 %2")
                      .arg(object == table ? "table" : "field")
                      .arg(QKeySequence(event->keyCombination()).toString()));
        return false;
    }
    QWidget *table = nullptr;

private:
    CallLog &m_log;
};

class SwitchedPopover final : public PopoverView {
public:
    bool isShown() const override { return shown; }
    bool shown = false;
};

class RecordingPreferences final : public PreferencesWindow {
public:
    explicit RecordingPreferences(CallLog &log)
        : m_log(log)
    {
    }
    void build(TarnwickService &) override { m_log.add(QStringLiteral("preferences.build")); }
    void open(int index) override
    {
        m_log.add(QStringLiteral("preferences.open %1").arg(index));
        PreferencesWindow::open(index);
    }

private:
    CallLog &m_log;
};

class RecordingAlerts final : public ShellAlerts {
public:
    void presentError(const Error &error, const QString &) override { errors.append(error); }
    bool askQuitAnyway(const StoreShutdown::QuitAlert &alert) override
    {
        questions.push_back(alert);
        return quitAnyway;
    }
    QList<Error> errors;
    std::vector<StoreShutdown::QuitAlert> questions;
    bool quitAnyway = false;
};

class ShellFixture {
public:
    ShellFixture()
    {
        EXPECT_TRUE(m_settingsDir.isValid());
        defaults = std::make_unique<platform::UserDefaults>(
            m_settingsDir.filePath(QStringLiteral("defaults.json")));
        threadList = std::make_shared<RecordingThreadList>(log);
        sidebar = std::make_shared<RecordingSidebar>(log);
        threadList->progress = &progress;
        sidebar->progress = &progress;
        reader = std::make_shared<RecordingReader>(log);
        search = std::make_shared<RecordingSearch>(log);
        popover = std::make_shared<SwitchedPopover>();
        preferences = std::make_shared<RecordingPreferences>(log);
        alerts = std::make_shared<RecordingAlerts>();
    }
    ~ShellFixture() { shell.reset(); }

    void make()
    {
        setup.defaults = defaults.get();
        setup.panes.threadList = threadListPane ? threadListPane : threadList;
        setup.panes.sidebar = sidebarPane ? sidebarPane : sidebar;
        setup.panes.reader = readerPane ? readerPane : reader;
        setup.panes.search = searchPane ? searchPane : search;
        setup.panes.popover = popover;
        setup.panes.preferences = preferences;
        setup.alerts = alerts;
        shell = std::make_unique<Shell>(setup);
        QObject::connect(&delegate(), &AppDelegate::stepTaken,
                         [this](const QString &step) { log.add(QStringLiteral("step ") + step); });
    }
    void launch()
    {
        shell->launch();
        ASSERT_TRUE(waitUntil([&] { return delegate().trace().contains("continueLaunching"); }));
    }

    AppDelegate &delegate() const { return shell->delegate(); }
    MainWindow &window() const { return delegate().window(); }
    // The steps of the trace only, in order.
    QStringList steps() const { return delegate().trace(); }

    ScopedDataHome home;
    CallLog log;
    // The panes' will-get, did-get and cancel reports, in arrival order.
    CallLog progress;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<RecordingThreadList> threadList;
    // A thread list of the test's own in place of the recording one, when set before make().
    std::shared_ptr<ThreadListPane> threadListPane;
    std::shared_ptr<RecordingSidebar> sidebar;
    // A sidebar of the test's own in place of the recording one, when set before make().
    std::shared_ptr<SidebarPane> sidebarPane;
    std::shared_ptr<RecordingReader> reader;
    // A reader of the test's own in place of the recording one, when set before make().
    std::shared_ptr<ReaderPane> readerPane;
    std::shared_ptr<RecordingSearch> search;
    // A search field controller of the test's own in place of the recording one, when set
    // before make().
    std::shared_ptr<SearchFieldController> searchPane;
    std::shared_ptr<SwitchedPopover> popover;
    std::shared_ptr<RecordingPreferences> preferences;
    std::shared_ptr<RecordingAlerts> alerts;
    AppDelegate::Setup setup;
    std::unique_ptr<Shell> shell;

private:
    QTemporaryDir m_settingsDir;
};

} // namespace tarnwick::test
