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
#include "nexil/TWSearchFieldController.h"
#include "platform/Keychain.h"
#include "platform/UserDefaults.h"
#include "preferences/OnboardingWindowController.h"
#include "preferences/PreferencesWindowController.h"
#include "preferences/SignatureSchemes.h"
#include "reader/ReaderSchemes.h"
#include "reader/ThreadView.h"
#include "threadlist/ThreadTableViewController.h"
#include "vantry/GoogleAnalyticsManager.h"
#include "vantry/RestApiManager.h"
#include "vantry/VantryKit.h"
#include "vantry/VantryItemServer.h"
#include "vantry/VantrySplitViewController.h"
#include "widgets/LinkOpener.h"

#include <QCoreApplication>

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
    auto vantry = std::make_shared<VantryParts>(defaults);
    sidebar->setVantryFactory([vantry]() -> std::unique_ptr<ExtraPane> {
        return std::make_unique<VantrySplitViewController>(vantry->kit, vantry->links);
    });
    setup.compose = ComposeShellHooks::hooks(std::make_shared<ComposePageText>(defaults));
    auto compose = std::make_shared<TarnwickComposeFactory>();
    auto drafts = std::make_shared<TarnwickDraftViewGenerator>();
    setup.hubMade = [compose, drafts, preferences, &defaults](AppDelegate &hub) {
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
