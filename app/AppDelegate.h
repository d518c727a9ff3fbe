#pragma once

#include "app/DesktopNotifications.h"
#include "app/LauncherBadge.h"
#include "app/OnboardingWindow.h"
#include "app/PopoverView.h"
#include "app/PreferencesWindow.h"
#include "app/ReaderPane.h"
#include "app/SearchFieldController.h"
#include "app/ShellAlerts.h"
#include "app/SidebarPane.h"
#include "app/ThreadListPane.h"
#include "facade/EngineReports.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

class QDialog;
class QKeyEvent;

namespace tarnwick::platform {
class ManagedObjectContext;
class UserDefaults;
} // namespace tarnwick::platform

namespace tarnwick {

class Account;
class CompactSourceList;
class ComposeWindow;
class Draft;
class Message;
class Folder;
class ReviewList;
class SidebarForms;
class TWPopoverView;
class EngineBoundary;
class DefaultMailClient;
class ErrorSheets;
class HelpWindows;
class MainWindow;
class MessageFileOpener;
class OnboardingWindow;
class RemovingSheet;
class StoreShutdown;
class StoreStack;
class TarnwickService;

// The shell's hub: it owns the main window, the store stack and the engine boundary, runs the
// launch steps in their fixed order, wires the panes to the coordinator, follows activation
// and full screen, answers the quit path's questions and decides where a key goes. Every
// window reaches the main window and the shared controllers through it; it alone asks for
// the coordinator's shared instance. Main thread only.
class AppDelegate final : public QObject {
    Q_OBJECT
public:
    // The panes and windows that other issues build; each defaults to its stand-in.
    struct Panes {
        std::shared_ptr<ThreadListPane> threadList = std::make_shared<ThreadListPane>();
        std::shared_ptr<SidebarPane> sidebar = std::make_shared<SidebarPane>();
        std::shared_ptr<ReaderPane> reader = std::make_shared<ReaderPane>();
        std::shared_ptr<SearchFieldController> search = std::make_shared<SearchFieldController>();
        std::shared_ptr<PopoverView> popover = std::make_shared<PopoverView>();
        std::shared_ptr<PreferencesWindow> preferences = std::make_shared<PreferencesWindow>();
        // Makes an onboarding window; `closed` (may be empty) runs once when it closes. The
        // stand-in's when empty.
        std::function<QWidget *(std::function<void()> closed)> makeOnboarding;
    };
    // What a new compose window starts with. Texts left null are no preset.
    struct ComposePresets {
        QString to;
        QString cc;
        QString bcc;
        QString from;
        QString subject;
        // HTML, or text (never read as HTML) when `bodyIsText`, as a "mailto" body is.
        QString body;
        bool bodyIsText = false;
        QString signature;
        QStringList attachments;
        // Records of the main context, or null.
        Draft *draft = nullptr;
        Message *referencedMessage = nullptr;
        int replyType = 0;
        // The window applies its presets once more after it is shown.
        bool reloadPresets = false;
    };
    // The compose windows live in a folder the shell cannot see: the program fills these in.
    // Without them no compose window opens and the page text is empty.
    struct ComposeHooks {
        // Whether the accounts give any sender address or alias.
        std::function<bool(AppDelegate &)> hasSender;
        // Makes a compose window with the presets and shows it; null when none was made. The
        // window reports its closing through composeControllerClosed().
        std::function<ComposeWindow *(AppDelegate &, const ComposePresets &)> open;
        // The kept compose page text, built when none is kept. Called from any thread.
        std::function<QString()> pageText;
        // Forgets the kept page text.
        std::function<void()> dropPageText;
    };
    struct Setup {
        // The coordinator; its shared instance when empty. Called once, inside load().
        std::function<TarnwickService &()> engine;
        // The settings; the shared ones when null. Not owned.
        platform::UserDefaults *defaults = nullptr;
        Panes panes;
        std::shared_ptr<ShellAlerts> alerts = std::make_shared<ShellAlerts>();
        // A PEM file of further CAs every mail session trusts in this run; never stored.
        QString extraCaFile;
        // Whether the launch asks to become the desktop's mail client and applies the answer
        // (the program does; a test that does not check it leaves the desktop alone).
        bool checkDefaultMailClient = false;
        // The compose windows' entry for a "mailto" link, given the link exactly as it came
        // (it splits, then decodes each field); none opens nothing.
        std::function<void(const QString &link)> openMailtoLink;
        ComposeHooks compose;
        // Called once, when the hub is built: pieces made before it (the reader's compose
        // entries) reach it from then on.
        std::function<void(AppDelegate &)> hubMade;
        // Where notifications and the launcher badge go.
        QDBusConnection sessionBus = QDBusConnection::sessionBus();
    };

    explicit AppDelegate(Setup setup);
    ~AppDelegate() override;

    // ---- Launch, in this order; the application object runs the first two.
    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    void continueLaunching();
    void start();
    void load();
    // The names of the launch and quit steps taken so far, in order.
    QStringList trace() const { return m_trace; }

    // ---- Onboarding
    void onboardingWindowClosed();
    void meetTarnwick();
    QWidget *onboardingWindow() const { return m_onboarding; }

    // ---- Activation, full screen, reopen
    void applicationDidBecomeActive();
    void applicationDidResignActive();
    void windowDidEnterFullScreen();
    void windowDidExitFullScreen();
    void stopTrackingFullScreen();
    void openMainWindow();
    qint64 badgeNumber() const { return m_badgeNumber; }
    void setBadgeNumber(qint64 number) { m_badgeNumber = number; }
    // As the activation hooks last saw it.
    bool isActive() const { return m_active; }

    // ---- Errors
    // The coordinator's report: logged, and shown only for an error of code 14.
    void tarnwickServiceError(const ErrorReport &report);
    void presentSheetWithError(const Status &error, const QString &title,
                               const std::optional<QString> &additionalDescription);
    // The entry of every report; the sending service's comes with `alwaysShow`.
    void presentErrorSendingSheet(const QString &title, const QString &description,
                                  const Status &error, bool alwaysShow);
    ErrorSheets &errorSheets() const { return *m_errorSheets; }
    // The Help menu's support-site windows.
    HelpWindows &helpWindows() const { return *m_helpWindows; }
    DefaultMailClient &defaultMailClient() const { return *m_defaultMailClient; }
    // The arguments of a start: "mailto:" links go to the compose windows as they are; the
    // others are message files.
    void openArguments(const QStringList &arguments);
    // E-mail message files (paths or "file:" URLs): the stored message's place opens with its
    // thread selected, or a sheet says it is not stored.
    void openFiles(const QStringList &paths);
    MessageFileOpener &messageFileOpener() const { return *m_messageFiles; }
    // The progress sheet around an account removal; a second dismiss does nothing.
    void presentRemovingSheet();
    void dismissRemovingSheet();
    RemovingSheet *removingSheet() const;

    // ---- New mail
    // Notifications for the new Inbox messages and, while the application is inactive, the
    // launcher badge.
    void newIncompleteMessagesReceived(const QList<NewMessageReport> &messages);
    // A click on one of our notifications: the message's thread in the main window.
    void didActivateNotification(const NotificationInfo &info);
    DesktopNotifications &notifications() const { return *m_notifications; }

    // ---- Saving
    // The Save menu item: the windows' changes go into the engine's contexts now (the store
    // file follows with the next write); a failed save is shown.
    void saveAction();
    // The end call other windows' sheets name: the ended sheet goes away.
    void didEndSheet(QDialog *sheet, int returnCode, const QVariant &context);

    // ---- Quit
    // Forces the store write and waits for it (bounded); the event loop keeps running
    // underneath. Without a store there is nothing to write.
    void saveChangesToDisk();
    // Whether the application may end now; asks the quit-anyway question when the changes
    // could not be saved.
    bool applicationShouldTerminate();
    // Records a quit step in the trace.
    void noteStep(const QString &step);

    // ---- Keys
    // True when the key event was used and must go no further (key-down or key-up).
    bool capturesEvent(QKeyEvent *event);
    // Selects the segment in the toolbar and opens its category.
    void selectSegment(int segment);
    void segmentSelectionChanged();
    void setIsSaving(bool saving) { m_isSaving = saving; }
    bool isSaving() const { return m_isSaving; }
    // Whether a selector popover (or any organising popover) is on screen.
    bool popoverCurrentlyShown() const;
    void setErrorAlertIsShown(bool shown) { m_errorAlertIsShown = shown; }
    bool errorAlertIsShown() const;

    // ---- Sidebar forms
    // Lays out the full or compact sidebar. With `toggle` (a control or key asked) the stored
    // choice flips and is written at once, and the sidebar slides over 0.25 s; without it
    // (launch) the stored form is laid out at once.
    void openSources(bool toggle);
    // A drag of thread rows begins: the compact form gives way to the full sidebar, so the
    // rows can be dropped on a place, list or folder.
    void openSourcesForDrag();
    // The drag ended: the compact form comes back when the drag opened the full sidebar.
    void closeSourcesForDrag();
    bool sourceListOpenForDrag() const { return m_sourceListOpenForDrag; }
    CompactSourceList &compactSourceList() const { return *m_compactSourceList; }
    SidebarForms &sidebarForms() const { return *m_forms; }
    // Opens the Inbox in the full sidebar.
    void openInbox();

    // ---- Preferences
    // The preferences window, built at the first call once the coordinator exists.
    PreferencesWindow &preferencesWindowController();
    // Shows it with the pane it shows.
    void openPreferences();

    // ---- Selector popovers for the thread list's actions. Each makes a new popover (the one
    // before is closed), which becomes popoverViewController(), and shows it to the right of
    // `frame`, a rectangle in the thread table's coordinates, on the sources split view. The
    // choice comes back once through `onSelect`; closing without a choice calls nothing.
    // The reminder-date picker, first showing now plus `days` × 86400 s.
    TWPopoverView *openDateSelectorForDays(int days, bool showCalendar, const QRect &frame,
                                           std::function<void(const QDateTime &)> onSelect);
    // The list picker; the list is a record of the main context.
    TWPopoverView *openListSelectorAtFrame(const QRect &frame,
                                           std::function<void(ReviewList *)> onSelect);
    // The folder picker over the account's folders (records of the main context).
    TWPopoverView *openFolderSelectorForAccount(Account *account, const QRect &frame,
                                                std::function<void(Folder *)> onSelect);
    // The confirmation: a confirm button titled `prompt` and "Cancel".
    TWPopoverView *openApproveSelectorWithPrompt(const QString &prompt, const QRect &frame,
                                                 std::function<void()> onSelect);
    // The same with a detail line, shown at `frame` in the main window's content view on the
    // caller's edge (0 left, 1 bottom, 2 right, 3 top).
    TWPopoverView *openApproveSelectorWithPrompt(const QString &prompt, const QRect &frame,
                                                 std::function<void()> onSelect, int preferredEdge,
                                                 const QString &details);
    // The selector popover opened last; null before the first and once it is gone.
    TWPopoverView *popoverViewController() const { return m_popoverViewController; }
    // The open compose windows, in opening order; not owned.
    void addComposeWindow(ComposeWindow *compose);
    void composeControllerClosed(ComposeWindow *compose);
    const QList<ComposeWindow *> &composeControllers() const { return m_composeControllers; }

    // ---- The compose-window factory: every compose window is made here. Nothing opens
    // while the accounts give no sender address.
    // The New Message action: an empty window.
    void openCompose();
    // Replies and forwards: no sender, signature or draft.
    void openComposeTo(const QString &to, const QString &cc, const QString &bcc,
                       const QString &subject, const QString &body, const QStringList &attachments,
                       Message *referencedMessage, int replyType);
    // The full form. A window that already edits `draft` (the same record) comes to the front
    // instead of a second one.
    void openComposeTo(const QString &to, const QString &cc, const QString &bcc,
                       const QString &from, const QString &subject, const QString &body,
                       const QString &signature, const QStringList &attachments, Draft *draft,
                       Message *referencedMessage, int replyType);
    // A "mailto" link exactly as it came: split first, then each value decoded.
    void openComposeWithParatersInUrl(const QString &link);
    // The compose page text every compose window loads; rebuilt in the background after a
    // change of the default font face or size.
    QString getComposeHtmlStringToLoad();

    // ---- Edit menu
    void customRedo();
    // Brings the undo and redo-move items in step with the coordinator.
    void validateEditMenu();

    // ---- What the windows reach through the hub
    MainWindow &window() const { return *m_window; }
    // The coordinator once load() has asked for it.
    TarnwickService *emailHandler() const { return m_engine; }
    EngineBoundary &boundary() const { return *m_boundary; }
    StoreStack &storeStack() const { return *m_stack; }
    std::shared_ptr<platform::ManagedObjectContext> managedObjectContext() const;
    QString applicationFilesDirectory() const;
    const Panes &panes() const { return m_panes; }
    platform::UserDefaults &defaults() const { return *m_defaults; }

Q_SIGNALS:
    void stepTaken(const QString &step);

private:
    void step(const QString &name);
    void connectReports();
    void connectMenus();
    void setDefault(const QString &key, bool value);
    TWPopoverView *newPopover(int type);
    void showOnThreadTable(TWPopoverView *popover, const QRect &frame);

    Setup m_setup;
    Panes m_panes;
    platform::UserDefaults *m_defaults;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<StoreStack> m_stack;
    std::shared_ptr<EngineBoundary> m_boundary;
    std::unique_ptr<StoreShutdown> m_shutdown;
    // Whether load() gave the shared statistics context this object's stack.
    bool m_statisticsOnStack = false;
    std::unique_ptr<ErrorSheets> m_errorSheets;
    std::unique_ptr<HelpWindows> m_helpWindows;
    std::unique_ptr<DefaultMailClient> m_defaultMailClient;
    MessageFileOpener *m_messageFiles = nullptr;
    QPointer<RemovingSheet> m_removingSheet;
    DesktopNotifications *m_notifications;
    LauncherBadge m_badge;
    bool m_active = false;
    TarnwickService *m_engine = nullptr;
    QWidget *makeOnboarding(std::function<void()> closed);

    QPointer<QWidget> m_onboarding;
    std::unique_ptr<CompactSourceList> m_compactSourceList;
    SidebarForms *m_forms = nullptr;
    bool m_sourceListOpenForDrag = false;
    QPointer<TWPopoverView> m_popoverViewController;
    bool m_preferencesBuilt = false;
    QList<ComposeWindow *> m_composeControllers;
    bool m_composeListCreated = false;
    bool hasSenderAddress();
    void openComposeWindow(const ComposePresets &presets);
    void followFontSettings();
    void fontSettingsMayHaveChanged();
    QString m_defaultFontFamily;
    qint64 m_defaultFontSize = 0;
    bool m_isSaving = false;
    bool m_errorAlertIsShown = false;
    bool m_stoppedTrackingFullScreen = false;
    qint64 m_badgeNumber = 0;
    QStringList m_trace;
};

} // namespace tarnwick
