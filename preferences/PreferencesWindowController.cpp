/*
 * Builds the preferences window from a list of pane factories and keeps its toolbar buttons and
 * stacked pages in step by a shared index. build() runs the factories once, and they hand each
 * pane the coordinator along with the settings, shell or link opener it needs. Those settings and
 * the link opener must therefore be set before build(), while the shell may also arrive later. The
 * accounts pane also creates the sign-in client, which is shared with the coordinator and
 * withdrawn from it on destruction.
 */
#include "preferences/PreferencesWindowController.h"

#include "app/AppDelegate.h"
#include "facade/AccountFacade.h"
#include "platform/Keychain.h"
#include "platform/OAuth2Client.h"
#include "platform/OAuth2Config.h"
#include "platform/UserDefaults.h"
#include "preferences/GeneralPreferencesViewController.h"
#include "preferences/SignaturePreferencesViewController.h"
#include "widgets/LinkOpener.h"

#include <QAction>
#include <QActionGroup>
#include <QDesktopServices>
#include <QMainWindow>
#include <QStackedWidget>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

// A pane no factory made.
QWidget *emptyPane(const QString &name)
{
    auto *pane = new QWidget;
    pane->setObjectName(name);
    return pane;
}

} // namespace

// The order of this list fixes the pane indexes, so it has to agree with kGeneralPane and
// kSignaturesPane. The factories run in build(), not here.
PreferencesWindowController::PreferencesWindowController(OpenUrl openUrl)
    : m_openUrl(openUrl ? std::move(openUrl) : OpenUrl(&openInBrowser))
{
    m_panes = {
        {QObject::tr("General"),
         [](TarnwickService &engine, PreferencesWindowController &window) {
             return window.makeGeneralPane(engine);
         }},
        {QObject::tr("Accounts"),
         [](TarnwickService &engine, PreferencesWindowController &window) {
             return window.makeAccountsPane(engine);
         }},
        {QObject::tr("Signatures"),
         [](TarnwickService &engine, PreferencesWindowController &window) {
             return window.makeSignaturesPane(engine);
         }},
    };
}

platform::UserDefaults &PreferencesWindowController::defaults() const
{
    return m_defaults ? *m_defaults : platform::UserDefaults::shared();
}

// Works before or after build(): the pointer is kept for makeAccountsPane() and passed on at once
// when the pane already exists.
void PreferencesWindowController::setHub(AppDelegate *hub)
{
    m_hub = hub;
    if (m_accounts)
        m_accounts->setHub(hub);
}

// This body runs while m_oauth is still alive, so the client is withdrawn before it is destroyed.
// The members then go in reverse order of declaration, which takes the window and its accounts
// pane down before the client they use. When another factory made the accounts pane there is no
// client, and nothing is withdrawn.
PreferencesWindowController::~PreferencesWindowController()
{
    // The coordinator outlives the window: its sessions must not keep the client.
    if (m_engine && m_oauth)
        AccountFacade(*m_engine).setOAuthClient(nullptr);
}

bool PreferencesWindowController::openInBrowser(const QUrl &url)
{
    if (url.scheme() != QLatin1String("https"))
        return false;
    return QDesktopServices::openUrl(url);
}

// Replaces the factory and keeps the title. An index out of range or an empty factory is ignored,
// and after build() a new factory has no effect because the panes are already made.
void PreferencesWindowController::setPaneFactory(int index, PaneFactory make)
{
    if (index >= 0 && index < int(m_panes.size()) && make)
        m_panes[std::size_t(index)].make = std::move(make);
}

void PreferencesWindowController::build(TarnwickService &engine)
{
    // A second call keeps the existing window and the first coordinator, even when it is given
    // another one.
    if (m_window)
        return;
    m_engine = &engine;
    m_window = std::make_unique<QMainWindow>();
    m_window->setObjectName(QStringLiteral("PreferencesWindow"));
    m_window->setWindowTitle(QObject::tr("Preferences"));
    auto *toolbar = m_window->addToolBar(QObject::tr("Panes"));
    toolbar->setObjectName(QStringLiteral("PreferencesToolbar"));
    toolbar->setMovable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_buttons = new QActionGroup(m_window.get());
    m_buttons->setExclusive(true);
    m_stack = new QStackedWidget(m_window.get());
    m_window->setCentralWidget(m_stack);
    for (std::size_t i = 0; i < m_panes.size(); ++i) {
        const Pane &pane = m_panes[i];
        // The stack becomes the pane's parent and so owns it. Pages and buttons are added in the
        // same pass, so page i always belongs to button i.
        m_stack->addWidget(pane.make ? pane.make(engine, *this) : emptyPane(pane.title));
        QAction *button = toolbar->addAction(pane.title);
        button->setCheckable(true);
        m_buttons->addAction(button);
        const int index = int(i);
        // The stack is the context object, so the connection ends with it. The signal is
        // triggered, which setChecked() does not emit, so selecting a pane from code doesn't come
        // back through here.
        QObject::connect(button, &QAction::triggered, m_stack,
                         [this, index] { selectControllerAtIndex(index); });
    }
    // The stack already shows its first page by itself, but the matching button would stay
    // unchecked without this call.
    selectControllerAtIndex(0);
    m_window->resize(760, 560);
}

QWidget *PreferencesWindowController::makeAccountsPane(TarnwickService &engine)
{
    auto *pane = new QWidget;
    pane->setObjectName(QStringLiteral("AccountsPane"));
    auto *layout = new QVBoxLayout(pane);
    m_accounts = new AdvancedPreferencesViewController(m_openUrl, pane);
    m_accounts->setDefaults(&defaults());
    m_accounts->setWindowController(this);
    m_accounts->setEmailService(engine);
    m_accounts->setHub(m_hub);
    // One client for the sign-in and for the sessions of the accounts it makes.
    m_oauth = std::make_unique<platform::OAuth2Client>(
        platform::OAuth2Config::fromSettings(defaults()), platform::Keychain::shared());
    m_accounts->setOAuthClient(m_oauth.get());
    AccountFacade(engine).setOAuthClient(m_oauth.get());
    layout->addWidget(m_accounts);
    return pane;
}

QWidget *PreferencesWindowController::makeGeneralPane(TarnwickService &engine)
{
    m_general = new GeneralPreferencesViewController(defaults());
    m_general->setEmailService(engine);
    return m_general;
}

QWidget *PreferencesWindowController::makeSignaturesPane(TarnwickService &engine)
{
    // The fallback opener is made just when none was set. m_desktopLinks owns it, while m_links
    // stays a plain pointer in both cases.
    if (!m_links) {
        m_desktopLinks = std::make_unique<LinkOpener>();
        m_links = m_desktopLinks.get();
    }
    m_signatures = new SignaturePreferencesViewController(m_links);
    m_signatures->setEmailService(engine);
    return m_signatures;
}

// With three panes, 0 to 2 are accepted, while -1 and 3 leave the selection alone. Checking one
// button unchecks the previous one, as the group is exclusive.
void PreferencesWindowController::selectControllerAtIndex(int index)
{
    if (!m_stack || index < 0 || index >= m_stack->count())
        return;
    m_stack->setCurrentIndex(index);
    m_buttons->actions().at(index)->setChecked(true);
}

int PreferencesWindowController::selectedIndex() const
{
    return m_stack ? m_stack->currentIndex() : -1;
}

QWidget *PreferencesWindowController::window() const
{
    return m_window.get();
}

// The stack itself answers null for an index out of range.
QWidget *PreferencesWindowController::paneAt(int index) const
{
    return m_stack ? m_stack->widget(index) : nullptr;
}

// Read from the buttons rather than from m_panes, so the list is empty until build() has run.
QStringList PreferencesWindowController::paneTitles() const
{
    QStringList titles;
    if (m_buttons) {
        for (const QAction *button : m_buttons->actions())
            titles.append(button->text());
    }
    return titles;
}

// An index out of range still brings the window up, on the pane that was selected last.
void PreferencesWindowController::open(int index)
{
    PreferencesWindow::open(index);
    selectControllerAtIndex(index);
    showWindow();
}

void PreferencesWindowController::showWindow()
{
    if (!m_window)
        return;
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

} // namespace tarnwick
