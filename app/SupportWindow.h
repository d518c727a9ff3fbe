#pragma once

#include <QUrl>
#include <QWidget>

class QWebEngineView;

namespace tarnwick {

// The "Support" window: one web view showing a page of the support site. Made by the shell
// when the user asks for a page; it deletes itself when closed. Main thread.
class SupportWindow final : public QWidget {
    Q_OBJECT
public:
    explicit SupportWindow(QWidget *parent = nullptr);

    void setLocation(const QUrl &address);
    QUrl location() const { return m_location; }
    QWebEngineView *view() const { return m_view; }

private:
    QWebEngineView *m_view = nullptr;
    QUrl m_location;
};

} // namespace tarnwick
