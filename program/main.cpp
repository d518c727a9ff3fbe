// The program: the shell with every window that exists so far in place of its stand-in. It
// lives outside the window folders because it is the one place that sees all of them.
#include "ListActionBar.h"
#include "ListReaderExtras.h"
#include "app/TWApplication.h"
#include "app/TWSourceListViewController.h"
#include "compose/ComposePageText.h"
#include "compose/ComposeSchemes.h"
#include "compose/ComposeShellHooks.h"
#include "compose/TarnwickComposeFactory.h"
#include "compose/TarnwickDraftViewGenerator.h"
#include "nexil/TWSearchFieldController.h"
#include "platform/Allocator.h"
#include "platform/ThreadPriority.h"
#include "platform/UserDefaults.h"
#include "preferences/OnboardingWindowController.h"
#include "preferences/PreferencesWindowController.h"
#include "reader/ReaderSchemes.h"
#include "reader/ThreadView.h"
#include "threadlist/ThreadTableViewController.h"

#include <memory>

int main(int argc, char **argv)
{
    tarnwick::platform::configureAllocator();
    tarnwick::platform::setCurrentThreadRole(tarnwick::platform::ThreadRole::UserInteractive);
    // The Support window's web view shares its GL contexts, which must be said before the
    // application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The reader's action schemes, which the web engine accepts only before it starts.
    tarnwick::ReaderSchemes::registerSchemes();
    // The compose page's scheme, under the same rule.
    tarnwick::ComposeSchemes::registerSchemes();
    tarnwick::TWApplication application(argc, argv);
    return application.run([](tarnwick::AppDelegate::Setup &setup) {
        setup.checkDefaultMailClient = true;
        setup.panes.preferences = std::make_shared<tarnwick::PreferencesWindowController>();
        auto threadList = std::make_shared<tarnwick::ThreadTableViewController>();
        setup.panes.threadList = threadList;
        setup.panes.sidebar = std::make_shared<tarnwick::TWSourceListViewController>();
        setup.compose =
            tarnwick::ComposeShellHooks::hooks(std::make_shared<tarnwick::ComposePageText>(
                tarnwick::platform::UserDefaults::shared()));
        auto compose = std::make_shared<tarnwick::TarnwickComposeFactory>();
        auto drafts = std::make_shared<tarnwick::TarnwickDraftViewGenerator>();
        setup.hubMade = [compose, drafts](tarnwick::AppDelegate &hub) {
            compose->setHub(&hub);
            drafts->setHub(&hub);
        };
        tarnwick::ThreadView::Options reader;
        reader.neighbours.actionBar =
            std::make_shared<tarnwick::ListActionBar>(threadList->actionBar());
        reader.neighbours.extras = std::make_shared<tarnwick::ListReaderExtras>(threadList);
        reader.neighbours.compose = compose;
        reader.neighbours.drafts = drafts;
        setup.panes.reader = std::make_shared<tarnwick::ThreadView>(reader);
        setup.panes.search = std::make_shared<tarnwick::TWSearchFieldController>();
        setup.panes.makeOnboarding = [](std::function<void()> closed) {
            // There is no product video yet: its address is a setting, empty unless set.
            const QUrl video(tarnwick::platform::UserDefaults::shared().stringValue(
                QStringLiteral("onboardingVideoURL")));
            auto *window = new tarnwick::OnboardingWindowController(video);
            if (closed)
                window->setClosedCallback(std::move(closed));
            return window;
        };
    });
}
