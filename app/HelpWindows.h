#pragma once

#include "app/SupportWindow.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QMenu;

namespace tarnwick::platform {
class UserDefaults;
}

namespace tarnwick {

// The Help menu's pages of the support site, each in a small window: the help topics share
// one slot, feedback, contact and bug report another, the news window a third; opening a page
// replaces the window in its slot. The site is the setting "supportSiteBaseURL" (https); with
// no usable site every action does nothing and the menu items are off. Main thread.
class HelpWindows final : public QObject {
    Q_OBJECT
public:
    HelpWindows(platform::UserDefaults &defaults, SupportWindow::Hooks hooks,
                QObject *parent = nullptr);
    ~HelpWindows() override;

    static QString siteSetting() { return QStringLiteral("supportSiteBaseURL"); }
    // The page under the site, or empty when the site is not https (plain http is taken only
    // for this machine, as the tests serve it).
    static QUrl pageAddress(const QString &site, const QString &path);
    QUrl siteAddress() const;

    void showHelp();
    void howToReceiveAndSend();
    void howToOrganize();
    void howToFind();
    void howToKeyboardShortcuts();
    void howToOther();
    void showFeedback();
    void contactSupport();
    void reportBug();
    // The news window, centred on the screen it opens on.
    void showSplashFromMenu();
    // The site's home page in the desktop's browser.
    void openWebsite();

    // Adds the items to the menu; they are on only while a site is set.
    void addMenuItems(QMenu *help);

    SupportWindow *helpWindowController() const { return m_help; }
    SupportWindow *feedbackWindowController() const { return m_feedback; }
    SupportWindow *splashScreenController() const { return m_splash; }

private:
    void open(QPointer<SupportWindow> &slot, const QString &path);

    platform::UserDefaults &m_defaults;
    SupportWindow::Hooks m_hooks;
    QPointer<SupportWindow> m_help;
    QPointer<SupportWindow> m_feedback;
    QPointer<SupportWindow> m_splash;
};

} // namespace tarnwick
