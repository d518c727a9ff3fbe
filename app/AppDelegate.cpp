/*
 * Runs the mail application's shell: the constructor builds the window, store stack and engine
 * boundary and wires panes and menus, and the launch methods then bring in the engine. Control
 * runs from applicationWillFinishLaunching() to applicationDidFinishLaunching(), which calls
 * continueLaunching(), start() and load() in turn. Until load() has set m_engine, handlers that
 * need the engine do nothing. Engine reports arrive as signals of the boundary and fan out to the
 * thread list, sidebar, error sheets, notifications and badge. User choices go to the settings and
 * are flushed at once, and at quit the questions go to m_shutdown, which exists only when a store
 * was opened.
 */
#include "app/AppDelegate.h"

#include "app/CompactSourceList.h"
#include "app/ComposeWindow.h"
#include "app/DefaultMailClient.h"
#include "app/ErrorSheets.h"
#include "app/HelpWindows.h"
#include "app/MailtoLink.h"
#include "app/MainWindow.h"
#include "app/MessageFileOpener.h"
#include "app/RemovingSheet.h"
#include "app/SegmentedControl.h"
#include "app/SidebarForms.h"
#include "app/TWPopoverView.h"
#include "facade/AccountFacade.h"
#include "facade/EngineBoundary.h"
#include "platform/UndoManager.h"
#include "platform/UserDefaults.h"
#include "store/CoreDataStack.h"
#include "store/DataStoreService.h"
#include "store/StoreShutdown.h"
#include "store/StoreStack.h"
#include "sync/TarnwickService.h"
#include "widgets/ThreadsSplitView.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QThreadPool>
#include <QToolButton>

namespace tarnwick {

namespace {

// These strings name choices already saved in the settings. Renaming one makes the old choice
// unreachable: a new onboarding key, for instance, would show the onboarding window again.
const QString kFullScreen = QStringLiteral("fullScreen");
const QString kHasShownOnboarding = QStringLiteral("hasShownOnboarding7");
const QString kDisableCollapsing = QStringLiteral("disableCollapsing");
const QString kCloseSources = QStringLiteral("closeSources3");
const QString kDisableNotifications = QStringLiteral("disableNotifications");
const QString kNotificationSoundName = QStringLiteral("notificationSoundName");
const QString kDefaultFontFace = QStringLiteral("defaultFontFace");
const QString kDefaultFontSize = QStringLiteral("defaultFontSize");

// The sidebar's openCategory() and selectedCategory() and the thread list's filterCategory() share
// this numbering, so the values must agree with both panes.
constexpr int kCategoryInbox = 1;
constexpr int kCategoryComplete = 3;
constexpr int kCategoryNexil = 21;
constexpr int kCategoryVantry = 22;

// Subclasses match too, and a null widget gives false. Spin boxes need their own test because Qt
// keeps the focus on the box and not on the line edit inside it.
bool isTextInput(const QWidget *widget)
{
    return qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QTextEdit *>(widget) ||
           qobject_cast<const QPlainTextEdit *>(widget) ||
           qobject_cast<const QAbstractSpinBox *>(widget);
}

} // namespace

// Members are initialised in the order the class declares them, not the order written here. The
// window, stack and settings must stay declared ahead of the error sheets, mail client and file
// opener, which take them as arguments. m_active is read from the application once, because the
// signal connected below reports only later changes.
AppDelegate::AppDelegate(Setup setup)
    : m_setup(std::move(setup))
    , m_panes(m_setup.panes)
    , m_defaults(m_setup.defaults ? m_setup.defaults : &platform::UserDefaults::shared())
    , m_window(std::make_unique<MainWindow>())
    , m_stack(std::make_unique<StoreStack>())
    , m_boundary(EngineBoundary::create())
    , m_errorSheets(std::make_unique<ErrorSheets>(
          m_window.get(), m_stack->applicationFilesDirectory(), *m_defaults))
    , m_helpWindows(std::make_unique<HelpWindows>(*m_defaults, SupportWindow::Hooks{}))
    , m_defaultMailClient(std::make_unique<DefaultMailClient>(
          *m_defaults, m_window.get(), QStringLiteral(TARNWICK_APP_ID ".desktop")))
    , m_messageFiles(
          new MessageFileOpener({[this] { return managedObjectContext(); },
                                 m_panes.threadList.get(), m_panes.sidebar.get(), m_window.get()},
                                this))
    , m_notifications(new DesktopNotifications(m_setup.sessionBus, this))
    , m_badge(m_setup.sessionBus)
    , m_active(QGuiApplication::applicationState() == Qt::ApplicationActive)
{
    // A caller can replace the default alerts with null, and the lines below use the pointer
    // without a test.
    if (!m_setup.alerts)
        m_setup.alerts = std::make_shared<ShellAlerts>();
    m_setup.alerts->setParentWindow(m_window.get());
    // The lambda holds its own shared reference to the alerts and does not capture this object, so
    // it stays usable for as long as the stack keeps it.
    m_stack->setErrorPresenter([alerts = m_setup.alerts](const Error &error, const QString &why) {
        alerts->presentError(error, why);
    });
    // These three panes receive a hub that is still being built: m_forms and m_compactSourceList
    // are null until a few lines further down, so attach() must not reach for them. The search
    // controller is attached after both exist.
    m_panes.sidebar->attach(*this);
    m_panes.threadList->attach(*this);
    m_panes.reader->attach(*this);
    m_window->sourceListSplitView()->awakeFromNib(m_defaults);
    m_window->messagesSplitView()->awakeFromNib(nullptr);
    m_forms = new SidebarForms(*m_window, *m_defaults, this);
    m_compactSourceList = std::make_unique<CompactSourceList>(*this);
    // The sidebar gets a bare pointer to an object owned here, which is why the destructor sets it
    // back to null.
    m_panes.sidebar->setDelegate(m_compactSourceList.get());
    m_panes.search->attach(*this);
    connectMenus();
    // The Help menu is recognised as the first menu that holds the error log action. Moving that
    // action to another menu would move the support items with it.
    if (QAction *errorLog = m_window->openErrorLogAction()) {
        for (QObject *holder : errorLog->associatedObjects()) {
            if (auto *help = qobject_cast<QMenu *>(holder)) {
                m_helpWindows->addMenuItems(help);
                break;
            }
        }
    }
    // States other than active and inactive, such as hidden or suspended, leave m_active and the
    // badge as they were.
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                if (state == Qt::ApplicationActive)
                    applicationDidBecomeActive();
                else if (state == Qt::ApplicationInactive)
                    applicationDidResignActive();
            });
    followFontSettings();
    // Comes last so that the hook sees a hub with its forms, menus and panes in place. The engine
    // is still null at this point, as load() has not run.
    if (m_setup.hubMade)
        m_setup.hubMade(*this);
}

AppDelegate::~AppDelegate()
{
    // Before the stack goes: the statistics context lets go of its coordinator.
    if (m_statisticsOnStack)
        CoreDataStack::sharedManager().setStoreStack(nullptr);
    // The panes are shared pointers and may outlive this object, while the compact list they point
    // to goes with it.
    m_panes.sidebar->setDelegate(nullptr);
    delete m_popoverViewController.data();
    // It watches the main window, which goes before this object's children do.
    delete m_forms;
    m_forms = nullptr;
    m_boundary->detach();
    // The onboarding window is given no parent here and its closing callback captures this object,
    // so it must not outlast the hub. Once the window has reported its closing, the pointer is
    // already null.
    if (m_onboarding)
        delete m_onboarding.data();
}

void AppDelegate::step(const QString &name)
{
    // The name is added before the signal goes out, so a slot that reads trace() finds the step it
    // is being told about.
    m_trace.append(name);
    Q_EMIT stepTaken(name);
}

void AppDelegate::noteStep(const QString &name)
{
    step(name);
}

// ---- Launch

void AppDelegate::applicationWillFinishLaunching()
{
    step(QStringLiteral("applicationWillFinishLaunching"));
    // The window appears with the full sidebar's counterpart hidden; which form is really wanted
    // is settled by openSources(false) near the end of load().
    m_window->compactSourceList()->hide();
    m_window->show();
}

void AppDelegate::applicationDidFinishLaunching()
{
    step(QStringLiteral("applicationDidFinishLaunching"));
    // The setting is a negative one: while it is false, the reader is told to collapse.
    if (!m_defaults->boolValue(kDisableCollapsing))
        m_panes.reader->setNeedsToCollapse(true);
    // The analytics sender stays the engine boundary's null one: events go nowhere.
    m_window->centralWidget()->hide();
    m_window->aboutAction()->setText(tr("About Tarnwick"));
    // There is no crash-report service to wait for.
    continueLaunching();
}

void AppDelegate::continueLaunching()
{
    step(QStringLiteral("continueLaunching"));
    // Loading comes before the onboarding check, so the panes are filled behind the onboarding
    // window. That window is raised last and so lands above an accounts pane that start() may have
    // opened.
    start();
    // The flag is written when the window reports that it closed, not when it is shown, so a
    // launch that ends before that report shows onboarding again next time.
    if (!m_defaults->boolValue(kHasShownOnboarding)) {
        step(QStringLiteral("onboarding"));
        m_onboarding = makeOnboarding([this] { onboardingWindowClosed(); });
        m_onboarding->show();
        m_onboarding->raise();
        m_onboarding->activateWindow();
    }
    m_panes.reader->clearThread();
}

void AppDelegate::start()
{
    step(QStringLiteral("start"));
    // Ends the hiding done in applicationDidFinishLaunching(). It precedes load(), so the content
    // is already visible while the panes fill.
    m_window->centralWidget()->show();
    if (m_defaults->boolValue(kFullScreen)) {
        step(QStringLiteral("enterFullScreen"));
        m_window->showFullScreen();
    }
    load();
    // load() sets m_engine before it looks for a store, so this check also runs when load()
    // stopped early for lack of one.
    if (m_engine && AccountFacade(*m_engine).imapAccountAddresses().isEmpty()) {
        step(QStringLiteral("openAccountsPane"));
        m_panes.preferences->open(PreferencesWindow::kAccountsPane);
    }
    // The title stays: with the window manager's decorations there is no title text to hide.
}

// Meant to run once per hub. Its connections and those of connectReports() are added on each call,
// so a second run would deliver each report and notification click twice.
void AppDelegate::load()
{
    step(QStringLiteral("load"));
    step(QStringLiteral("makeDefaultMailApp"));
    if (m_setup.checkDefaultMailClient)
        m_defaultMailClient->makeDefaultMailApp();
    // Only the address is kept, so whoever supplies the engine owns it and must keep it alive as
    // long as this hub uses it.
    m_engine = m_setup.engine ? &m_setup.engine() : &TarnwickService::sharedManager();
    // This name and the ones after it are recorded once their work is done, so the last entry in
    // the trace shows how far load() got.
    step(QStringLiteral("sharedManager"));
    if (!m_setup.extraCaFile.isEmpty())
        AccountFacade(*m_engine).trustExtraCaFile(m_setup.extraCaFile);

    const auto main = m_stack->managedObjectContext();
    // Stopping here leaves m_shutdown null, the boundary unattached and polling not begun.
    // Quitting is then allowed at once and saveChangesToDisk() has nothing to do.
    if (!main) {
        step(QStringLiteral("noStore"));
        return;
    }
    // The engine gets its main context, and its data store service the writer context, before
    // beginPolling(), so the first poll already has somewhere to put what it fetches.
    m_engine->setManagedObjectContext(main);
    step(QStringLiteral("setManagedObjectContext"));
    DataStoreService *store = m_engine->dataStoreService();
    store->setPrivateWriterContext(m_stack->privateWriterContext());
    m_shutdown = std::make_unique<StoreShutdown>(*m_stack, *store);
    // The Nexil statistics read the store file through their own context on this stack.
    CoreDataStack::sharedManager().setStoreStack(m_stack.get());
    // Tells the destructor that the shared manager holds this object's stack. Without the flag, a
    // hub that never loaded a store would clear a stack set by someone else.
    m_statisticsOnStack = true;
    m_shutdown->setQuitAnywayQuestion(
        [alerts = m_setup.alerts](const auto &alert) { return alerts->askQuitAnyway(alert); });
    step(QStringLiteral("setPrivateWriterContext"));
    // Attached and connected before polling begins, because a signal emitted with no connection is
    // lost and the first reports would not reach the panes.
    m_boundary->attach(*m_engine);
    connectReports();
    step(QStringLiteral("setDelegate"));
    m_engine->beginPolling();
    step(QStringLiteral("beginPolling"));
    m_panes.threadList->load(*m_engine);
    step(QStringLiteral("threadList"));
    m_panes.sidebar->load(*m_engine);
    step(QStringLiteral("sidebar"));
    m_panes.reader->setEmailService(*m_engine);
    step(QStringLiteral("reader"));
    m_composeControllers.clear();
    m_composeListCreated = true;
    step(QStringLiteral("composeControllers"));
    // False lays out the stored form without flipping the choice. The sidebar has to be loaded by
    // now, since openSources() calls into it as well.
    openSources(false);
    step(QStringLiteral("openSources"));
    // Called for its side effect: with m_engine set, the first call builds the preferences window,
    // so opening it later only has to show it.
    preferencesWindowController();
    step(QStringLiteral("preferencesWindowController"));
    // Connected after the panes are loaded, because the handler selects a thread and may switch
    // the sidebar's category.
    connect(m_notifications, &DesktopNotifications::activated, this,
            &AppDelegate::didActivateNotification);
    step(QStringLiteral("notificationDelegate"));
}

void AppDelegate::connectReports()
{
    EngineBoundary *boundary = m_boundary.get();
    // For both the start and the end of a fetch, the thread list hears of it before the sidebar.
    connect(boundary, &EngineBoundary::willGetNewMessages, this,
            [this](const CategoryReport &report) {
                m_panes.threadList->willGetNewMessages(report);
                m_panes.sidebar->willGetNewMessages(report);
            });
    connect(boundary, &EngineBoundary::didGetNewMessages, this,
            [this](const CategoryReport &report) {
                m_panes.threadList->didGetNewMessages(report);
                m_panes.sidebar->didGetNewMessages(report);
            });
    connect(boundary, &EngineBoundary::engineError, this, &AppDelegate::tarnwickServiceError);
    // Unlike engineError, this report carries alwaysShow, and a missing detail becomes an empty
    // string instead of staying absent.
    connect(boundary, &EngineBoundary::errorSheetRequested, this,
            [this](const ErrorReport &report) {
                presentErrorSendingSheet(report.title, report.detail.value_or(QString()),
                                         report.error, report.alwaysShow);
            });
    connect(boundary, &EngineBoundary::newInboxMessages, this,
            &AppDelegate::newIncompleteMessagesReceived);
    connect(boundary, &EngineBoundary::operationsCancelled, this, [this] {
        m_panes.threadList->didCancelOperations();
        m_panes.sidebar->didCancelOperations();
    });
    // The redo item's title comes from here alone; validateEditMenu() refreshes only whether the
    // item is enabled.
    connect(boundary, &EngineBoundary::redoMoveChanged, this,
            [this](const QString &title, bool enabled) {
                m_window->redoMoveAction()->setText(title);
                m_window->redoMoveAction()->setEnabled(enabled);
            });
}

// Runs in the constructor, before there is an engine. Handlers reached from these actions, such as
// saving, undo and redo, therefore test m_engine themselves.
void AppDelegate::connectMenus()
{
    MainWindow *window = m_window.get();
    connect(window, &MainWindow::fullScreenEntered, this, &AppDelegate::windowDidEnterFullScreen);
    connect(window, &MainWindow::fullScreenExited, this, &AppDelegate::windowDidExitFullScreen);
    connect(window, &MainWindow::editMenuAboutToShow, this, &AppDelegate::validateEditMenu);
    connect(window->saveAction(), &QAction::triggered, this, &AppDelegate::saveAction);
    connect(window->newMessageAction(), &QAction::triggered, this, &AppDelegate::openCompose);
    connect(window->segmentedControl(), &SegmentedControl::segmentClicked, this,
            [this] { segmentSelectionChanged(); });
    connect(window->sourcesButton(), &QToolButton::clicked, this, [this] { openSources(true); });
    connect(window->meetAction(), &QAction::triggered, this, &AppDelegate::meetTarnwick);
    connect(window->preferencesAction(), &QAction::triggered, this, &AppDelegate::openPreferences);
    connect(window->openMainWindowAction(), &QAction::triggered, this,
            &AppDelegate::openMainWindow);
    // The exclusive-or flips the full-screen bit alone, so a maximised window that goes full
    // screen and back is still maximised.
    connect(window->fullScreenAction(), &QAction::triggered, this,
            [window] { window->setWindowState(window->windowState() ^ Qt::WindowFullScreen); });
    // The item's state is refreshed when the Edit menu is about to open and may be stale by the
    // time the action fires, so the undo manager is asked again.
    connect(window->undoAction(), &QAction::triggered, this, [this] {
        if (m_engine && m_engine->undoManager().canUndo())
            m_engine->undoManager().undo();
    });
    connect(window->redoMoveAction(), &QAction::triggered, this, &AppDelegate::customRedo);
    connect(window->showOriginalAction(), &QAction::triggered, this,
            [this] { m_panes.reader->openOriginal(); });
    connect(window->redownloadAction(), &QAction::triggered, this,
            [this] { m_panes.reader->redownloadContents(); });
}

// ---- Onboarding

void AppDelegate::onboardingWindowClosed()
{
    setDefault(kHasShownOnboarding, true);
    // Cleared by hand because a window closing under WA_DeleteOnClose is destroyed a little later.
    // onboardingWindow() thus returns null from the moment of closing.
    m_onboarding = nullptr;
}

QWidget *AppDelegate::makeOnboarding(std::function<void()> closed)
{
    QWidget *window = nullptr;
    if (m_panes.makeOnboarding) {
        window = m_panes.makeOnboarding(std::move(closed));
    } else {
        auto *standIn = new OnboardingWindow();
        // An empty function must not be connected: calling it when the window closes would throw
        // std::bad_function_call.
        if (closed)
            connect(standIn, &OnboardingWindow::closed, this, std::move(closed));
        window = standIn;
    }
    window->setAttribute(Qt::WA_DeleteOnClose);
    return window;
}

void AppDelegate::meetTarnwick()
{
    // Shown again on request; closing this one records nothing.
    QWidget *onboarding = makeOnboarding({});
    onboarding->show();
    onboarding->raise();
    onboarding->activateWindow();
}

// ---- Activation, full screen, reopen

void AppDelegate::applicationDidBecomeActive()
{
    m_active = true;
    // Only the launcher's badge is cleared here; m_badgeNumber keeps its value until the
    // application is deactivated. After 3 messages in the background, badgeNumber() still gives 3
    // while the user is active, and the next inactive spell counts from 0.
    m_badge.clear();
    m_notifications->removeAllDelivered();
    m_panes.threadList->focusTable();
}

void AppDelegate::applicationDidResignActive()
{
    m_active = false;
    m_badge.clear();
    m_badgeNumber = 0;
    m_panes.threadList->dismissSearchSuggestions();
}

void AppDelegate::windowDidEnterFullScreen()
{
    setDefault(kFullScreen, true);
}

void AppDelegate::windowDidExitFullScreen()
{
    // Once tracking has stopped, leaving full screen no longer overwrites the stored true, so the
    // next start() opens full screen again. Entering full screen is still recorded.
    if (!m_stoppedTrackingFullScreen)
        setDefault(kFullScreen, false);
}

void AppDelegate::stopTrackingFullScreen()
{
    m_stoppedTrackingFullScreen = true;
}

void AppDelegate::openMainWindow()
{
    step(QStringLiteral("openMainWindow"));
    if (m_window->isHidden())
        m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void AppDelegate::setDefault(const QString &key, bool value)
{
    m_defaults->setValue(key, value);
    // Flushed right after each change, so the choice does not depend on an orderly quit.
    m_defaults->synchronize();
}

// ---- Errors

void AppDelegate::tarnwickServiceError(const ErrorReport &report)
{
    presentSheetWithError(report.error, report.title, report.detail);
}

void AppDelegate::presentSheetWithError(const Status &error, const QString &title,
                                        const std::optional<QString> &additionalDescription)
{
    m_errorSheets->presentSheetWithError(error, title, additionalDescription);
}

void AppDelegate::presentErrorSendingSheet(const QString &title, const QString &description,
                                           const Status &error, bool alwaysShow)
{
    m_errorSheets->presentErrorSendingSheet(title, description, error, alwaysShow);
}

bool AppDelegate::errorAlertIsShown() const
{
    // Either source is enough: the flag other code sets through setErrorAlertIsShown(), or the
    // error sheets' own state. capturesEvent() ignores main-window keys while this is true.
    return m_errorAlertIsShown || m_errorSheets->errorAlertIsShown();
}

void AppDelegate::presentRemovingSheet()
{
    // A second request while a sheet is up keeps the existing one, so one dismissal is enough
    // however often it was presented.
    if (m_removingSheet)
        return;
    m_removingSheet = new RemovingSheet(m_window.get());
    m_removingSheet->open();
}

RemovingSheet *AppDelegate::removingSheet() const
{
    return m_removingSheet;
}

void AppDelegate::dismissRemovingSheet()
{
    if (!m_removingSheet)
        return;
    // The member is cleared before the sheet is touched, so a dismissal that comes in again while
    // it hides finds nothing and returns instead of deleting it twice.
    RemovingSheet *sheet = m_removingSheet;
    m_removingSheet = nullptr;
    sheet->hide();
    delete sheet;
}

// ---- New mail

void AppDelegate::newIncompleteMessagesReceived(const QList<NewMessageReport> &messages)
{
    if (messages.isEmpty())
        return;
    if (!m_defaults->boolValue(kDisableNotifications)) {
        // Asking whether a value exists separates a sound that was never chosen from one stored as
        // an empty name, which the string alone cannot show.
        const bool soundSet = m_defaults->value(kNotificationSoundName).isValid();
        const QVariantMap sound = DesktopNotifications::soundHints(
            m_defaults->stringValue(kNotificationSoundName), soundSet);
        // Each batch replaces the one before it, so notifications from earlier batches are
        // withdrawn even if the user has not looked at them.
        m_notifications->removeAllDelivered();
        for (const NewMessageReport &message : messages) {
            // The same three fields are tested in didActivateNotification(): without them a click
            // could not lead to the message, so no notification is shown.
            if (message.messageId.isEmpty() || message.folderPath.isEmpty() ||
                message.accountAddress.isEmpty())
                continue;
            m_notifications->deliver(message.fromName, message.subject, sound,
                                     NotificationInfo{message.messageId, message.folderCategory,
                                                      message.folderPath, message.accountAddress});
        }
    }
    if (!m_active) {
        // Counts the whole batch, including messages skipped above, and counts when notifications
        // are switched off too. For 3 messages of which one has no folder path, 2 notifications
        // appear and the badge rises by 3.
        m_badgeNumber += messages.size();
        m_badge.setCount(m_badgeNumber);
    }
}

void AppDelegate::didActivateNotification(const NotificationInfo &info)
{
    // The window comes forward even when the notification lacks the details needed to find its
    // message.
    openMainWindow();
    if (info.messageId.isEmpty() || info.folder.isEmpty() || info.account.isEmpty())
        return;
    m_panes.threadList->selectThreadRowWithMessageId(info.messageId);
    // Notifications are made from the new Inbox messages report, so the Inbox is the place to
    // show. It is opened only when the thread list is on another category.
    if (m_panes.threadList->filterCategory() != kCategoryInbox)
        m_panes.sidebar->openCategory(kCategoryInbox);
    m_panes.sidebar->removeExtraViewControllers();
}

void AppDelegate::openArguments(const QStringList &arguments)
{
    QStringList files;
    for (const QString &argument : arguments) {
        // URL schemes are not case-sensitive, so "MAILTO:" counts as well. Links are opened as
        // they are met, while the remaining arguments are gathered and opened together in one call
        // at the end.
        if (!argument.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive)) {
            files.append(argument);
            continue;
        }
        if (m_setup.openMailtoLink)
            m_setup.openMailtoLink(argument);
        else
            openComposeWithParatersInUrl(argument);
    }
    if (!files.isEmpty())
        openFiles(files);
}

void AppDelegate::openFiles(const QStringList &paths)
{
    m_messageFiles->openFiles(paths);
}

// ---- Quit

// ---- Saving

void AppDelegate::saveAction()
{
    // Edits in progress live in the widgets until they end editing; nothing is pending in the
    // context on their behalf.
    const auto main = m_engine ? m_engine->managedObjectContext() : nullptr;
    // Null before load() has run and also when no store could be opened.
    if (!main)
        return;
    // A Status tests true when it holds an error, so the body runs for a failed save.
    if (Status failed = main->save())
        m_setup.alerts->presentError(*failed, QString());
}

void AppDelegate::didEndSheet(QDialog *sheet, int returnCode, const QVariant &context)
{
    Q_UNUSED(returnCode);
    Q_UNUSED(context);
    if (sheet)
        sheet->close();
}

void AppDelegate::saveChangesToDisk()
{
    step(QStringLiteral("saveChangesToDisk"));
    if (m_shutdown)
        m_shutdown->saveChangesToDisk(StoreShutdown::kWriteBound);
}

bool AppDelegate::applicationShouldTerminate()
{
    step(QStringLiteral("applicationShouldTerminate"));
    // m_shutdown is made only once load() has found a store; without it there are no changes to
    // lose.
    if (!m_shutdown)
        return true;
    // A reply other than TerminateNow gives false, and the application must then stay open.
    return m_shutdown->applicationShouldTerminate() == StoreShutdown::TerminateReply::TerminateNow;
}

// ---- Keys

bool AppDelegate::popoverCurrentlyShown() const
{
    // Two separate popovers are checked: the selector opened last through newPopover() and the one
    // supplied with the panes.
    return (m_popoverViewController && m_popoverViewController->isShown()) ||
           m_panes.popover->isShown();
}

// The tests go in order of precedence, and the first that applies decides. False leaves the event
// to its normal delivery, true means it is used up. A new shortcut belongs after the focus tests,
// or it would take keys away from someone typing.
bool AppDelegate::capturesEvent(QKeyEvent *event)
{
    if (popoverCurrentlyShown())
        return false;
    QWidget *active = QApplication::activeWindow();
    // Comes before the main window's checks, so a compose window still gets its keys while an
    // error alert is shown or a save is under way.
    for (ComposeWindow *compose : std::as_const(m_composeControllers))
        if (compose->window() && compose->window() == active)
            return compose->capturesEvent(event);
    // Other windows, such as preferences, keep their own keys, and so does the case where no
    // window of the application is active.
    if (active != m_window.get())
        return false;
    if (errorAlertIsShown() || m_isSaving)
        return false;
    // In these two categories the hub takes no keys at all, so even Ctrl+F and Ctrl+S are not
    // handled here.
    const int category = m_panes.sidebar->selectedCategory();
    if (category == kCategoryNexil || category == kCategoryVantry)
        return false;

    QWidget *focus = QApplication::focusWidget();
    // Must precede the isTextInput() test, which would return false for a search field that is
    // itself a text input and leave the search controller without its keys.
    if (focus && focus == m_window->searchField())
        return m_panes.search->capturesEvent(event, m_window->searchField());
    // The table may be null, and so may the focus. Requiring a focus widget keeps two nulls from
    // counting as a match.
    if (QWidget *table = m_panes.search->suggestionsTable(); focus && focus == table)
        return m_panes.search->capturesEvent(event, table);
    if (focus && isTextInput(focus))
        return false;

    const Qt::KeyboardModifiers modifiers = event->modifiers();
    // Shift rules a shortcut out, so Ctrl+Shift+F goes on to the reader. Only key presses act
    // here; the matching release is routed afresh by whatever has the focus then, which after
    // Ctrl+F is the search field.
    if (event->type() == QEvent::KeyPress && (modifiers & Qt::ControlModifier) &&
        !(modifiers & Qt::ShiftModifier)) {
        switch (event->key()) {
        case Qt::Key_F:
            m_window->searchField()->setFocus(Qt::ShortcutFocusReason);
            return true;
        case Qt::Key_S:
            openSources(true);
            return true;
        case Qt::Key_5:
            m_panes.sidebar->openCategory(kCategoryComplete);
            return true;
        case Qt::Key_0:
            m_panes.sidebar->openCategory(kCategoryNexil);
            return true;
        default:
            break;
        }
    }
    return m_panes.reader->capturesEvent(event);
}

void AppDelegate::selectSegment(int segment)
{
    // The toolbar is updated first because segmentSelectionChanged() reads the segment back from
    // the control.
    m_window->segmentedControl()->setSelectedSegment(segment);
    segmentSelectionChanged();
}

void AppDelegate::segmentSelectionChanged()
{
    m_panes.sidebar->segmentSelectionChanged(m_window->segmentedControl()->selectedSegment());
}

void AppDelegate::openSources(bool toggle)
{
    // Stored before the layout, because apply() is told only that a toggle happened and not which
    // form is wanted. A stored false becomes true, and the next toggle makes it false again.
    if (toggle)
        setDefault(kCloseSources, !m_defaults->boolValue(kCloseSources));
    m_forms->apply(toggle, [this] { m_panes.threadList->focusTable(); });
    m_panes.sidebar->openSources(toggle);
}

void AppDelegate::openSourcesForDrag()
{
    // With the full sidebar already showing, the flag stays false, so the end of the drag does not
    // fold up a sidebar the user had open.
    if (m_forms->showsFullSidebar())
        return;
    m_sourceListOpenForDrag = true;
    // This is an ordinary toggle, so the stored choice changes for the length of the drag. A
    // stored true turns false here and true again in closeSourcesForDrag(), so the two calls must
    // be paired.
    openSources(true);
}

void AppDelegate::closeSourcesForDrag()
{
    if (!m_sourceListOpenForDrag)
        return;
    m_sourceListOpenForDrag = false;
    openSources(true);
}

void AppDelegate::openInbox()
{
    m_panes.sidebar->openCategory(kCategoryInbox);
}

// ---- Preferences

PreferencesWindow &AppDelegate::preferencesWindowController()
{
    // Before load() the window is returned unbuilt and a later call tries again. The flag is set
    // ahead of build(), so a call made from inside build() does not start a second one.
    if (!m_preferencesBuilt && m_engine) {
        m_preferencesBuilt = true;
        m_panes.preferences->build(*m_engine);
    }
    return *m_panes.preferences;
}

void AppDelegate::openPreferences()
{
    preferencesWindowController().showWindow();
}

// ---- Selector popovers

TWPopoverView *AppDelegate::newPopover(int type)
{
    if (TWPopoverView *previous = m_popoverViewController) {
        previous->close();
        // Deletion is deferred because the request for a new popover may come from a callback of
        // the old one, which must not be destroyed while its code is running.
        previous->deleteLater();
    }
    auto *popover = new TWPopoverView(m_window.get());
    // Null when load() has not run yet.
    popover->setEmailService(m_engine);
    popover->setPopoverType(type);
    m_popoverViewController = popover;
    return popover;
}

void AppDelegate::showOnThreadTable(TWPopoverView *popover, const QRect &frame)
{
    QWidget *split = m_window->sourceListSplitView();
    QWidget *table = m_panes.threadList->threadTable();
    // mapTo() needs an ancestor of the widget. A missing table, or one placed outside the split
    // view, is replaced by the pane that stands in its position.
    if (!table || !split->isAncestorOf(table))
        table = m_window->threadListPane();
    // Only the corner is moved; the size is kept. With the table at (240, 80) on the split view, a
    // row at (0, 120) of 400 by 60 lands at (240, 200) with the same size.
    const QRect onSplit(table->mapTo(split, frame.topLeft()), frame.size());
    popover->showRelativeToRect(onSplit, split, TWPopoverView::RightEdge);
}

TWPopoverView *AppDelegate::openDateSelectorForDays(int days, bool showCalendar, const QRect &frame,
                                                    std::function<void(const QDateTime &)> onSelect)
{
    TWPopoverView *popover = newPopover(TWPopoverView::DatePicker);
    popover->setShowCalendar(showCalendar);
    // For 2 days this adds 172800 seconds. The widening to qint64 comes before the multiplication,
    // as an int would overflow from 24856 days on. Days are a fixed 24 hours, so across a clock
    // change the suggested local time shifts with it.
    popover->setDefaultDate(QDateTime::currentDateTime().addSecs(qint64(days) * 86400));
    popover->setSelectedDateCallback(std::move(onSelect));
    showOnThreadTable(popover, frame);
    return popover;
}

TWPopoverView *AppDelegate::openListSelectorAtFrame(const QRect &frame,
                                                    std::function<void(ReviewList *)> onSelect)
{
    TWPopoverView *popover = newPopover(TWPopoverView::ListPicker);
    popover->setSelectedListCallback(std::move(onSelect));
    showOnThreadTable(popover, frame);
    return popover;
}

TWPopoverView *AppDelegate::openFolderSelectorForAccount(Account *account, const QRect &frame,
                                                         std::function<void(Folder *)> onSelect)
{
    TWPopoverView *popover = newPopover(TWPopoverView::FolderPicker);
    popover->setAccount(account);
    popover->setSelectedFolderCallback(std::move(onSelect));
    showOnThreadTable(popover, frame);
    return popover;
}

TWPopoverView *AppDelegate::openApproveSelectorWithPrompt(const QString &prompt, const QRect &frame,
                                                          std::function<void()> onSelect)
{
    TWPopoverView *popover = newPopover(TWPopoverView::Confirmation);
    // The callback's bool is ignored, and an empty onSelect is allowed: confirming then just runs
    // nothing.
    popover->setConfirmedCallback([onSelect = std::move(onSelect)](bool) {
        if (onSelect)
            onSelect();
    });
    popover->setConfirmPrompt(prompt);
    showOnThreadTable(popover, frame);
    return popover;
}

TWPopoverView *AppDelegate::openApproveSelectorWithPrompt(const QString &prompt, const QRect &frame,
                                                          std::function<void()> onSelect,
                                                          int preferredEdge, const QString &details)
{
    TWPopoverView *popover = newPopover(TWPopoverView::Confirmation);
    popover->setConfirmedCallback([onSelect = std::move(onSelect)](bool) {
        if (onSelect)
            onSelect();
    });
    popover->setConfirmPrompt(prompt);
    popover->setConfirmDetail(details);
    popover->showRelativeToRect(frame, m_window->centralWidget(), preferredEdge);
    return popover;
}

void AppDelegate::addComposeWindow(ComposeWindow *compose)
{
    // Null and repeated windows are ignored, so the list holds each open window once and the loops
    // over it can use its entries without a test.
    if (compose && !m_composeControllers.contains(compose))
        m_composeControllers.append(compose);
}

void AppDelegate::composeControllerClosed(ComposeWindow *compose)
{
    // The list does not own its windows, and capturesEvent() and openComposeTo() dereference each
    // entry. A window must therefore be reported here before it is destroyed.
    m_composeControllers.removeAll(compose);
}

// ---- Compose-window factory

bool AppDelegate::hasSenderAddress()
{
    // A missing hook counts as having no address, so no compose window opens.
    return m_setup.compose.hasSender && m_setup.compose.hasSender(*this);
}

void AppDelegate::openCompose()
{
    openComposeTo(QString(), QString(), QString(), QString(), QString(), {}, nullptr, 0);
}

void AppDelegate::openComposeTo(const QString &to, const QString &cc, const QString &bcc,
                                const QString &subject, const QString &body,
                                const QStringList &attachments, Message *referencedMessage,
                                int replyType)
{
    openComposeTo(to, cc, bcc, QString(), subject, body, QString(), attachments, nullptr,
                  referencedMessage, replyType);
}

void AppDelegate::openComposeTo(const QString &to, const QString &cc, const QString &bcc,
                                const QString &from, const QString &subject, const QString &body,
                                const QString &signature, const QStringList &attachments,
                                Draft *draft, Message *referencedMessage, int replyType)
{
    if (!hasSenderAddress())
        return;
    // Two windows on one draft would each save over the other's text, so the list is searched for
    // the same Draft pointer first.
    if (draft) {
        for (ComposeWindow *compose : std::as_const(m_composeControllers)) {
            if (compose->draft() != draft)
                continue;
            // A match ends the request even when its controller has no window to raise; no second
            // one is made for that draft.
            if (QWidget *window = compose->window()) {
                window->show();
                window->raise();
                window->activateWindow();
            }
            return;
        }
    }
    ComposePresets presets;
    presets.to = to;
    presets.cc = cc;
    presets.bcc = bcc;
    presets.from = from;
    presets.subject = subject;
    presets.body = body;
    presets.signature = signature;
    presets.attachments = attachments;
    presets.draft = draft;
    presets.referencedMessage = referencedMessage;
    presets.replyType = replyType;
    openComposeWindow(presets);
}

void AppDelegate::openComposeWithParatersInUrl(const QString &link)
{
    if (!hasSenderAddress())
        return;
    const MailtoLink fields = MailtoLink::parse(link);
    ComposePresets presets;
    presets.to = fields.to;
    presets.cc = fields.cc;
    presets.bcc = fields.bcc;
    presets.subject = fields.subject;
    presets.body = fields.body;
    // The body of a link is plain text, so signs such as < must appear as typed and not be read as
    // HTML.
    presets.bodyIsText = true;
    presets.reloadPresets = true;
    openComposeWindow(presets);
}

void AppDelegate::openComposeWindow(const ComposePresets &presets)
{
    if (!m_setup.compose.open)
        return;
    // The hook may return null when it made no window, and then nothing is added to the list.
    if (ComposeWindow *compose = m_setup.compose.open(*this, presets))
        addComposeWindow(compose);
}

QString AppDelegate::getComposeHtmlStringToLoad()
{
    return m_setup.compose.pageText ? m_setup.compose.pageText() : QString();
}

void AppDelegate::followFontSettings()
{
    // What the settings hold now is what the page was or will be built from: only a later
    // change of either font setting rebuilds it.
    m_defaultFontFamily = m_defaults->stringValue(kDefaultFontFace);
    m_defaultFontSize = m_defaults->integerValue(kDefaultFontSize);
    // The signal fires for other settings too and its key is ignored; fontSettingsMayHaveChanged()
    // compares the values to find out whether a font changed.
    connect(m_defaults, &platform::UserDefaults::valueChanged, this,
            [this](const QString &) { fontSettingsMayHaveChanged(); });
}

void AppDelegate::fontSettingsMayHaveChanged()
{
    const QString face = m_defaults->stringValue(kDefaultFontFace);
    const qint64 size = m_defaults->integerValue(kDefaultFontSize);
    // Changes to unrelated settings end here, as does writing the same font again. Changing face
    // and size in two separate writes rebuilds the page twice.
    if (face == m_defaultFontFamily && size == m_defaultFontSize)
        return;
    m_defaultFontFamily = face;
    m_defaultFontSize = size;
    // The kept text has to go first, or pageText() would hand back the page built with the old
    // font. The background job then works on its own copy of the hook and does not touch this
    // object, so it may finish after the hub is gone.
    if (m_setup.compose.dropPageText)
        m_setup.compose.dropPageText();
    // The next compose window finds the page ready instead of building it while it opens.
    if (std::function<QString()> build = m_setup.compose.pageText)
        QThreadPool::globalInstance()->start([build = std::move(build)] { build(); });
}

// ---- Edit menu

void AppDelegate::customRedo()
{
    // Availability is asked again at the moment of use, as for undo, since the item may have been
    // enabled earlier.
    if (m_engine && m_engine->redoAvailable())
        m_engine->redoLastMove();
}

void AppDelegate::validateEditMenu()
{
    QAction *undo = m_window->undoAction();
    // Before load() there is neither an undo manager nor a move to redo, so both items are greyed
    // out and keep their titles.
    if (!m_engine) {
        undo->setEnabled(false);
        m_window->redoMoveAction()->setEnabled(false);
        return;
    }
    platform::UndoManager &undoManager = m_engine->undoManager();
    undo->setEnabled(undoManager.canUndo());
    undo->setText(undoManager.undoMenuItemTitle());
    m_window->redoMoveAction()->setEnabled(m_engine->redoAvailable());
}

// ---- What the windows reach through the hub

std::shared_ptr<platform::ManagedObjectContext> AppDelegate::managedObjectContext() const
{
    return m_stack->existingManagedObjectContext();
}

QString AppDelegate::applicationFilesDirectory() const
{
    return m_stack->applicationFilesDirectory();
}

} // namespace tarnwick
