#include "preferences/PreferencesWindowController.h"

#include "facade/AccountFacade.h"
#include "platform/Keychain.h"
#include "platform/OAuth2Client.h"
#include "platform/OAuth2Config.h"
#include "platform/UserDefaults.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace tarnwick {

PreferencesWindowController::PreferencesWindowController(OpenUrl openUrl)
    : m_openUrl(openUrl ? std::move(openUrl) : OpenUrl(&openInBrowser))
{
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

void PreferencesWindowController::build(TarnwickService &engine)
{
    if (m_window)
        return;
    m_engine = &engine;
    m_window = std::make_unique<QWidget>(nullptr, Qt::Window);
    m_window->setObjectName(QStringLiteral("PreferencesWindow"));
    m_window->setWindowTitle(QObject::tr("Preferences"));
    auto *layout = new QVBoxLayout(m_window.get());
    m_tabs = new QTabWidget(m_window.get());
    layout->addWidget(m_tabs);

    auto *general = new QLabel(QObject::tr("General settings arrive with a later version."));
    general->setAlignment(Qt::AlignCenter);
    m_tabs->addTab(general, QObject::tr("General"));

    auto *accounts = new QWidget;
    auto *accountsLayout = new QVBoxLayout(accounts);
    m_accounts = new AdvancedPreferencesViewController(m_openUrl, accounts);
    m_accounts->setEmailService(engine);
    // One client for the sign-in and for the sessions of the accounts it makes.
    m_oauth = std::make_unique<platform::OAuth2Client>(
        platform::OAuth2Config::fromSettings(platform::UserDefaults::shared()),
        platform::Keychain::shared());
    m_accounts->setOAuthClient(m_oauth.get());
    AccountFacade(engine).setOAuthClient(m_oauth.get());
    auto *add = new QPushButton(QObject::tr("Add Account..."), accounts);
    add->setObjectName(QStringLiteral("buttonAddAccount"));
    // Until the list of accounts and the cloud import exist, Add opens the basic sheet.
    QObject::connect(add, &QPushButton::clicked, m_accounts.data(),
                     &AdvancedPreferencesViewController::openAcountSheet);
    accountsLayout->addWidget(m_accounts);
    accountsLayout->addStretch();
    accountsLayout->addWidget(add, 0, Qt::AlignLeft);
    m_tabs->addTab(accounts, QObject::tr("Accounts"));

    auto *signatures = new QLabel(QObject::tr("Signatures arrive with a later version."));
    signatures->setAlignment(Qt::AlignCenter);
    m_tabs->addTab(signatures, QObject::tr("Signatures"));
    m_window->resize(560, 380);
}

void PreferencesWindowController::open(int index)
{
    PreferencesWindow::open(index);
    if (!m_window)
        return;
    if (index >= 0 && index < m_tabs->count())
        m_tabs->setCurrentIndex(index);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

} // namespace tarnwick
