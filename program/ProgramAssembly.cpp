#include "ProgramAssembly.h"

#include "ListActionBar.h"
#include "ListReaderExtras.h"
#include "app/TWSourceListViewController.h"
#include "compose/ComposePageText.h"
#include "compose/ComposeSchemes.h"
#include "compose/ComposeShellHooks.h"
#include "compose/TarnwickComposeFactory.h"
#include "compose/TarnwickDraftViewGenerator.h"
#include "facade/EngineBoundary.h"
#include "facade/NexilFacade.h"
#include "mail/AccountService.h"
#include "nexil/NexilViewController.h"
#include "nexil/TWSearchFieldController.h"
#include "platform/Keychain.h"
#include "platform/UserDefaults.h"
#include "preferences/OnboardingWindowController.h"
#include "preferences/PreferencesWindowController.h"
#include "preferences/SignatureSchemes.h"
#include "reader/ReaderSchemes.h"
#include "reader/ThreadView.h"
#include "store/CoreDataStack.h"
#include "store/TarnwickExtensionService.h"
#include "sync/TarnwickService.h"
#include "threadlist/ThreadTableViewController.h"
#include "vantry/GoogleAnalyticsManager.h"
#include "vantry/RestApiManager.h"
#include "vantry/VantryItemServer.h"
#include "vantry/VantryKit.h"
#include "vantry/VantrySplitViewController.h"
#include "widgets/LinkOpener.h"
#include "widgets/SavePanel.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>

#include <atomic>
#include <memory>

namespace tarnwick {

namespace {

// The Vantry client and what it rests on, in the order they must go: the client abandons its
// requests on the request layer as it goes.
struct VantryParts {
    explicit VantryParts(platform::UserDefaults &defaults)
        : kit(defaults, &platform::Keychain::shared(), rest)
    {
    }
    LinkOpener links;
    RestApiManager rest;
    VantryKit kit;
};

// The Nexil queries and statistics of this run, on the shell's statistics context, asking
// the hub's coordinator (not a shared one of its own) for the user's addresses. Made with the
// program, so the statistics' 60-day window starts at launch.
struct NexilServices {
    NexilServices()
        : queries([] { return CoreDataStack::sharedManager().managedObjectContext(); })
        , stats([] { return CoreDataStack::sharedManager().managedObjectContext(); },
                [this](const QString &address) {
                    TarnwickService *coordinator = engine.load();
                    AccountService *accounts =
                        coordinator ? coordinator->accountService() : nullptr;
                    return accounts && accounts->accountForAddressOrAlias(address) != nullptr;
                })
    {
    }
    // Set on the main thread before the first pass; read on the statistics queue.
    std::atomic<TarnwickService *> engine{nullptr};
    TarnwickExtensionService queries;
    ExtStatsService stats;
};

// The Nexil pane over the hub's panes, store and coordinator; the empty pane before the
// coordinator exists.
std::unique_ptr<ExtraPane> makeNexilPane(AppDelegate *hub, NexilServices &services,
                                         platform::UserDefaults &defaults)
{
    TarnwickService *engine = hub ? hub->emailHandler() : nullptr;
    if (!engine)
        return std::make_unique<ExtraPane>();
    services.engine = engine;
    const QPointer<AppDelegate> guard(hub);
    const AppDelegate::Panes &panes = hub->panes();
    // The sidebar owns the pane, and the hub the other panes: the pane's references to them
    // own nothing, or the sidebar would keep itself and the list alive past the hub.
    const auto unowned = [](const auto &pane) {
        return std::shared_ptr<typename std::decay_t<decltype(pane)>::element_type>(
            std::shared_ptr<void>(), pane.get());
    };
    NexilViewController::Setup setup;
    setup.neighbours.threadList = unowned(panes.threadList);
    setup.neighbours.sidebar = unowned(panes.sidebar);
    setup.neighbours.search = unowned(panes.search);
    setup.neighbours.mainContext = hub->managedObjectContext();
    setup.neighbours.engine = engine;
    setup.neighbours.openReply = [guard](const QString &to, const QString &cc,
                                         const QString &subject, const QString &body,
                                         Message *referenced, int replyType) {
        if (guard)
            guard->openComposeTo(to, cc, {}, subject, body, {}, referenced, replyType);
    };
    setup.files.opener = std::make_shared<LinkOpener>();
    setup.files.savePanel = std::make_shared<SavePanel>();
    setup.files.attachmentsFolder =
        QDir(hub->applicationFilesDirectory()).filePath(QStringLiteral("attachments"));
    setup.files.setIsSaving = [guard](bool saving) {
        if (guard)
            guard->setIsSaving(saving);
    };
    setup.tiles.compose = [guard](const QString &to) {
        if (guard)
            guard->openComposeTo(to, {}, {}, {}, {}, {}, {}, {}, nullptr, nullptr, 0);
    };
    setup.tiles.search = setup.neighbours.search;
    setup.tiles.pictures = [engine](const QString &email,
                                    std::function<void(std::optional<QImage>)> done) {
        engine->getImageFromContactsOrGravatarForEmail(email, std::move(done));
    };
    setup.defaults = &defaults;
    return std::make_unique<NexilViewController>(
        std::make_unique<NexilFacade>(services.queries, services.stats, *engine), setup);
}

} // namespace

void assembleProgram(AppDelegate::Setup &setup)
{
    platform::UserDefaults *const settings = setup.defaults;
    platform::UserDefaults &defaults = settings ? *settings : platform::UserDefaults::shared();
    auto preferences = std::make_shared<PreferencesWindowController>();
    preferences->setDefaults(&defaults);
    setup.panes.preferences = preferences;
    auto threadList = std::make_shared<ThreadTableViewController>();
    setup.panes.threadList = threadList;
    auto sidebar = std::make_shared<TWSourceListViewController>();
    setup.panes.sidebar = sidebar;
    // The pane is made after the hub, whose panes and coordinator it uses.
    auto hubForNexil = std::make_shared<QPointer<AppDelegate>>();
    auto nexil = std::make_shared<NexilServices>();
    sidebar->setNexilFactory([hubForNexil, nexil, &defaults] {
        return makeNexilPane(hubForNexil->data(), *nexil, defaults);
    });
    auto vantry = std::make_shared<VantryParts>(defaults);
    sidebar->setVantryFactory([vantry]() -> std::unique_ptr<ExtraPane> {
        return std::make_unique<VantrySplitViewController>(vantry->kit, vantry->links);
    });
    setup.compose = ComposeShellHooks::hooks(std::make_shared<ComposePageText>(defaults));
    auto compose = std::make_shared<TarnwickComposeFactory>();
    auto drafts = std::make_shared<TarnwickDraftViewGenerator>();
    setup.hubMade = [compose, drafts, preferences, hubForNexil, &defaults](AppDelegate &hub) {
        *hubForNexil = &hub;
        compose->setHub(&hub);
        drafts->setHub(&hub);
        preferences->setHub(&hub);
        // Goes with the hub; sends nothing unless the user opted in.
        auto *analytics = new GoogleAnalyticsManager(defaults, {}, &hub);
        QObject::connect(&hub.boundary(), &EngineBoundary::analyticsEvent, analytics,
                         &GoogleAnalyticsManager::sendEvent);
    };
    ThreadView::Options reader;
    reader.defaults = settings;
    reader.neighbours.actionBar = std::make_shared<ListActionBar>(threadList->actionBar());
    reader.neighbours.extras = std::make_shared<ListReaderExtras>(threadList);
    reader.neighbours.compose = compose;
    reader.neighbours.drafts = drafts;
    setup.panes.reader = std::make_shared<ThreadView>(reader);
    setup.panes.search = std::make_shared<TWSearchFieldController>();
    setup.panes.makeOnboarding = [&defaults](std::function<void()> closed) {
        // There is no product video yet: its address is a setting, empty unless set.
        const QUrl video(defaults.stringValue(QStringLiteral("onboardingVideoURL")));
        auto *window = new OnboardingWindowController(video);
        if (closed)
            window->setClosedCallback(std::move(closed));
        return window;
    };
}

void prepareWebEngine()
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    ReaderSchemes::registerSchemes();
    ComposeSchemes::registerSchemes();
    SignatureSchemes::registerSchemes();
    VantryItemServer::registerScheme();
}

} // namespace tarnwick
