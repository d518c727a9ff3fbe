#include "ProgramAssembly.h"

#include "ListActionBar.h"
#include "ListReaderExtras.h"
#include "app/TWSourceListViewController.h"
#include "compose/ComposePageText.h"
#include "compose/ComposeSchemes.h"
#include "compose/ComposeShellHooks.h"
#include "compose/TarnwickComposeFactory.h"
#include "compose/TarnwickDraftViewGenerator.h"
#include "nexil/TWSearchFieldController.h"
#include "platform/UserDefaults.h"
#include "preferences/OnboardingWindowController.h"
#include "preferences/PreferencesWindowController.h"
#include "preferences/SignatureSchemes.h"
#include "reader/ReaderSchemes.h"
#include "reader/ThreadView.h"
#include "threadlist/ThreadTableViewController.h"

#include <QCoreApplication>

#include <memory>

namespace tarnwick {

void assembleProgram(AppDelegate::Setup &setup)
{
    platform::UserDefaults *const settings = setup.defaults;
    platform::UserDefaults &defaults = settings ? *settings : platform::UserDefaults::shared();
    auto preferences = std::make_shared<PreferencesWindowController>();
    preferences->setDefaults(&defaults);
    setup.panes.preferences = preferences;
    auto threadList = std::make_shared<ThreadTableViewController>();
    setup.panes.threadList = threadList;
    setup.panes.sidebar = std::make_shared<TWSourceListViewController>();
    setup.compose = ComposeShellHooks::hooks(std::make_shared<ComposePageText>(defaults));
    auto compose = std::make_shared<TarnwickComposeFactory>();
    auto drafts = std::make_shared<TarnwickDraftViewGenerator>();
    setup.hubMade = [compose, drafts, preferences](AppDelegate &hub) {
        compose->setHub(&hub);
        drafts->setHub(&hub);
        preferences->setHub(&hub);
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
}

} // namespace tarnwick
