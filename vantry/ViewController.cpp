/*
 * Sets up a browser view on a private in-memory profile and puts an info button above it. HTML
 * handed to showHtml() goes on to the page, which decides how to load it and which links may stay
 * in the view. The info and subscription URL stored on the column are read when the popup is made,
 * so a change made later does not reach a popup already open.
 */
#include "vantry/ViewController.h"

#include "vantry/MessageInfoViewController.h"
#include "vantry/VantryItemServer.h"
#include "vantry/VantryPage.h"
#include "widgets/LinkOpener.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWebEngineProfile>
#include <QWebEngineView>

namespace tarnwick {

ViewController::ViewController(QUrl service, LinkOpener &links, QList<QSslCertificate> trusted,
                               QWidget *parent)
    : QWidget(parent)
    // No storage name: off the record, nothing of the service's kept on disk.
    , m_profile(new QWebEngineProfile(this))
{
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    // Copied from `service` here because the page's constructor call below moves `service` away.
    QUrl blankState = service;
    blankState.setPath(QStringLiteral("/vantry/appBlankState"));
    auto *largeItems = new VantryItemServer(this);
    // Installed before the page exists, so the profile can already answer the item server's URLs
    // when the page first loads one.
    m_profile->installUrlSchemeHandler(VantryItemServer::scheme(), largeItems);
    // The callback holds `links` by reference, so the LinkOpener must outlive this column.
    m_page = new VantryPage(
        m_profile, std::move(service), [&links](const QUrl &url) { links.openUrl(url); },
        std::move(trusted), largeItems, this);
    m_webView = new QWebEngineView(this);
    m_webView->setPage(m_page);
    m_webView->setContextMenuPolicy(Qt::NoContextMenu);

    m_infoButton = new QPushButton(tr("Info"), this);
    m_infoButton->setObjectName(QStringLiteral("messageInfoButton"));
    connect(m_infoButton, &QPushButton::clicked, this, [this] { showMessageInfo(); });

    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(8, 4, 8, 4);
    bar->addStretch();
    bar->addWidget(m_infoButton);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(bar);
    layout->addWidget(m_webView, 1);

    // Last, once the page sits in its view and the scheme handler is in place.
    m_page->showUrl(blankState);
}

ViewController::~ViewController()
{
    // The page goes before the profile it was made on.
    delete m_webView;
    // Both are children of this widget, but left to QObject the children go in the order they were
    // added, which would take the profile first.
    delete m_page;
}

void ViewController::showHtml(const QString &html)
{
    m_page->showHtml(html);
}

MessageInfoViewController *ViewController::showMessageInfo()
{
    // A popup from an earlier call is replaced, not reused. The QPointer is null if it has already
    // gone, and deleteLater() lets any handler of its own that is still running finish.
    if (m_messageInfo)
        m_messageInfo->deleteLater();
    m_messageInfo = new MessageInfoViewController(this);
    // Without info the subscription URL is not passed on either, even when one is set. Both go in
    // before viewDidLoad(), so the popup has its data when it starts.
    if (m_info) {
        m_messageInfo->setInfo(m_info);
        m_messageInfo->setSubscriptionUrl(m_subscriptionUrl);
    }
    m_messageInfo->viewDidLoad();
    m_messageInfo->popUp(m_infoButton);
    return m_messageInfo;
}

} // namespace tarnwick
