#pragma once

#include <QFrame>
#include <QJsonObject>

#include <optional>

class QLabel;

namespace tarnwick {

// The message info of the entry the web column shows: a small popup (a QFrame) with its
// subject, sender, date and subscription link, filled all together from the entry's reply or
// not at all. Every value is shown as plain text. Main thread.
class MessageInfoViewController final : public QFrame {
    Q_OBJECT
public:
    explicit MessageInfoViewController(QWidget *parent = nullptr);

    void setInfo(const std::optional<QJsonObject> &info) { m_info = info; }
    void setSubscriptionUrl(const std::optional<QString> &url) { m_subscriptionUrl = url; }
    // Fills the fields when the reply holds all four texts and a link is given.
    void viewDidLoad();
    // Shows the popup below `anchor`.
    void popUp(QWidget *anchor);

    QLabel *subject() const { return m_subject; }
    QLabel *sender() const { return m_sender; }
    QLabel *date() const { return m_date; }
    QLabel *url() const { return m_url; }

private:
    std::optional<QJsonObject> m_info;
    std::optional<QString> m_subscriptionUrl;
    QLabel *m_subject;
    QLabel *m_sender;
    QLabel *m_date;
    QLabel *m_url;
};

} // namespace tarnwick
