#pragma once

#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QUrl>
#include <QWidget>

#include <optional>

class QPushButton;
class QWebEngineProfile;
class QWebEngineView;

namespace tarnwick {

class LinkOpener;
class MessageInfoViewController;
class VantryPage;

// The web column of the Vantry pane (a QWidget): a QWebEngineView on its own off-the-record
// profile that starts on the service's blank-state page and shows the entry the reading list
// loads into it, and an info button that opens the entry's message info. Links leave through
// the LinkOpener. Main thread.
class ViewController final : public QWidget {
    Q_OBJECT
public:
    // `service` is the API base. Certificates in `trusted` are accepted besides the system's.
    ViewController(QUrl service, LinkOpener &links, QList<QSslCertificate> trusted = {},
                   QWidget *parent = nullptr);
    ~ViewController() override;

    QWebEngineView *webView() const { return m_webView; }
    VantryPage *page() const { return m_page; }
    // Shows an entry's HTML with the API base as its base URL.
    void showHtml(const QString &html);

    std::optional<QJsonObject> info() const { return m_info; }
    void setInfo(const std::optional<QJsonObject> &info) { m_info = info; }
    std::optional<QString> subscriptionUrl() const { return m_subscriptionUrl; }
    void setSubscriptionUrl(const std::optional<QString> &url) { m_subscriptionUrl = url; }

    QPushButton *infoButton() const { return m_infoButton; }
    // Opens the message info under the info button; answers the popup shown.
    MessageInfoViewController *showMessageInfo();

private:
    QWebEngineProfile *m_profile;
    VantryPage *m_page;
    QWebEngineView *m_webView;
    QPushButton *m_infoButton;
    QPointer<MessageInfoViewController> m_messageInfo;
    std::optional<QJsonObject> m_info;
    std::optional<QString> m_subscriptionUrl;
};

} // namespace tarnwick
