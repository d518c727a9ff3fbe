#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace tarnwick {

// The object the signature page reaches over the web channel as "bridge". Native code sends
// the page commands as a name and an argument (data, never script), in the order made,
// holding them until the page is ready; the page answers reads. A read the page does not
// answer in time answers nothing. Main thread.
class SignatureBridge final : public QObject {
    Q_OBJECT
public:
    // The page's HTML, or nullopt when the page did not answer.
    using HtmlRead = std::function<void(std::optional<QString> html)>;

    explicit SignatureBridge(QObject *parent = nullptr);
    ~SignatureBridge() override;

    void send(const QString &name, const QString &argument);
    // Asks the page for its HTML; `done` runs once, later, on the main thread.
    void read(HtmlRead done);
    bool isReady() const { return m_ready; }
    // Reads whose `done` has not run yet.
    bool hasReadsWaiting() const { return m_outstanding > 0; }

Q_SIGNALS:
    // To the page.
    void command(const QString &name, const QString &argument, int id);
    // The page said it is ready.
    void pageReady();

public Q_SLOTS:
    // From the page.
    void ready();
    void htmlRead(int id, const QString &html);

private:
    void answer(int id, std::optional<QString> html);

    bool m_ready = false;
    int m_lastId = 0;
    int m_outstanding = 0;
    QList<std::pair<QString, QString>> m_queued;
    QHash<int, HtmlRead> m_waiting;
};

} // namespace tarnwick
