#include "preferences/PreferencesWindowController.h"

#include "facade/AccountFacade.h"
#include "platform/Keychain.h"
#include "platform/OAuth2Client.h"
#include "platform/OAuth2Config.h"
#include "platform/UserDefaults.h"

#include <QAction>
#include <QActionGroup>
#include <QDesktopServices>
#include <QMainWindow>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

// A pane whose settings do not exist yet.
QWidget *emptyPane(const QString &name)
{
    auto *pane = new QWidget;
    pane->setObjectName(name);
    return pane;
}

} // namespace

PreferencesWindowController::PreferencesWindowController(OpenUrl openUrl)
    : m_openUrl(openUrl ? std::move(openUrl) : OpenUrl(&openInBrowser))
{
    m_panes = {
        {QObject::tr("General"),
         [](TarnwickService &, PreferencesWindowController &) {
             return emptyPane(QStringLiteral("GeneralPreferencesViewController"));
         }},
        {QObject::tr("Accounts"),
         [](TarnwickService &engine, PreferencesWindowController &window) {
             return window.makeAccountsPane(engine);
         }},
        {QObject::tr("Signatures"),
         [](TarnwickService &, PreferencesWindowController &) {
             return emptyPane(QStringLiteral("SignaturePreferencesViewController"));
         }},
    };
}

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

void PreferencesWindowController::setPaneFactory(int index, PaneFactory make)
{
    if (index >= 0 && index < int(m_panes.size()) && make)
        m_panes[std::size_t(index)].make = std::move(make);
}

void PreferencesWindowController::build(TarnwickService &engine)
{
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
        m_stack->addWidget(pane.make ? pane.make(engine, *this) : emptyPane(pane.title));
        QAction *button = toolbar->addAction(pane.title);
        button->setCheckable(true);
        m_buttons->addAction(button);
        const int index = int(i);
        QObject::connect(button, &QAction::triggered, m_stack,
                         [this, index] { selectControllerAtIndex(index); });
    }
    selectControllerAtIndex(0);
    m_window->resize(560, 380);
}

QWidget *PreferencesWindowController::makeAccountsPane(TarnwickService &engine)
{
    auto *pane = new QWidget;
    pane->setObjectName(QStringLiteral("AccountsPane"));
    auto *layout = new QVBoxLayout(pane);
    m_accounts = new AdvancedPreferencesViewController(m_openUrl, pane);
    m_accounts->setEmailService(engine);
    m_accounts->setWindowController(this);
    // One client for the sign-in and for the sessions of the accounts it makes.
    m_oauth = std::make_unique<platform::OAuth2Client>(
        platform::OAuth2Config::fromSettings(platform::UserDefaults::shared()),
        platform::Keychain::shared());
    m_accounts->setOAuthClient(m_oauth.get());
    AccountFacade(engine).setOAuthClient(m_oauth.get());
    auto *add = new QPushButton(QObject::tr("Add Account..."), pane);
    add->setObjectName(QStringLiteral("buttonAddAccount"));
    // Until the list of accounts and the cloud import exist, Add opens the basic sheet.
    QObject::connect(add, &QPushButton::clicked, m_accounts.data(),
                     &AdvancedPreferencesViewController::openAcountSheet);
    layout->addWidget(m_accounts);
    layout->addStretch();
    layout->addWidget(add, 0, Qt::AlignLeft);
    return pane;
}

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

QWidget *PreferencesWindowController::paneAt(int index) const
{
    return m_stack ? m_stack->widget(index) : nullptr;
}

QStringList PreferencesWindowController::paneTitles() const
{
    QStringList titles;
    if (m_buttons) {
        for (const QAction *button : m_buttons->actions())
            titles.append(button->text());
    }
    return titles;
}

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
