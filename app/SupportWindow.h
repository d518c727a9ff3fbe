#pragma once

#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>

class QWebEngineProfile;
class QWebEngineView;

namespace tarnwick {

// A small window with one web view showing a page of the support site ("Support", and the
// news window). It has a profile of its own, off the record. The view stays on the site's
// pages: in-window navigation only to https (plain http only to this machine, for tests); a
// link that asks for a new window goes to the desktop's browser when it is a web link and
// nowhere otherwise; a page's file input offers files, never folders. It deletes itself when
// closed. Main thread.
class SupportWindow final : public QWidget {
    Q_OBJECT
public:
    struct Hooks {
        // Opens a web link in the desktop's browser; QDesktopServices when empty.
        std::function<void(const QUrl &)> openExternally;
        // The files the user picked for a page's file input (several when `multiple`), none
        // when cancelled; the desktop's file dialog when empty.
        std::function<QStringList(QWidget *parent, bool multiple)> chooseFiles;
    };

    explicit SupportWindow(QWidget *parent = nullptr);
    explicit SupportWindow(Hooks hooks, QWidget *parent = nullptr);
    ~SupportWindow() override;

    void setLocation(const QUrl &address);
    QUrl location() const { return m_location; }
    QWebEngineView *view() const { return m_view; }

    // Whether the window's own view may show the address.
    static bool mayShowInWindow(const QUrl &address);

Q_SIGNALS:
    // A navigation the window refused (in its view or as a new window).
    void navigationRefused(const QUrl &address);

private:
    Hooks m_hooks;
    QWebEngineProfile *m_profile = nullptr;
    QWebEngineView *m_view = nullptr;
    QUrl m_location;
};

} // namespace tarnwick
