/*
 * Opens pages of the site named in the settings, in up to three windows: one for help, one for
 * feedback and one for the splash page. Each request builds its address anew from the current
 * setting, so a changed site takes effect at the next click, and an unusable one makes the request
 * do nothing. The menu items are enabled by the same address test, repeated whenever the menu is
 * about to show.
 */
#include "app/HelpWindows.h"

#include "platform/UserDefaults.h"

#include <QAction>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>

namespace tarnwick {

HelpWindows::HelpWindows(platform::UserDefaults &defaults, SupportWindow::Hooks hooks,
                         QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_hooks(std::move(hooks))
{
}

// The windows are created without a parent, so they are deleted here; a pointer whose window is
// already gone is null.
HelpWindows::~HelpWindows()
{
    delete m_help.data();
    delete m_feedback.data();
    delete m_splash.data();
}

// Expects a path that starts with "/". With the site path "/mail/" and "/support/contact.php" the
// result has the path "/mail/support/contact.php"; without the chopping it would hold a double
// slash.
QUrl HelpWindows::pageAddress(const QString &site, const QString &path)
{
    QUrl address(site.trimmed(), QUrl::StrictMode);
    // The site is put to the same test that SupportWindow offers for its own pages; an empty
    // result is the callers' sign to stop.
    if (!SupportWindow::mayShowInWindow(address))
        return {};
    QString base = address.path();
    while (base.endsWith(u'/'))
        base.chop(1);
    address.setPath(base + path);
    address.setQuery(QString());
    address.setFragment(QString());
    return address;
}

// The "/" leaves exactly one slash at the end, however many the setting has, even none.
QUrl HelpWindows::siteAddress() const
{
    return pageAddress(m_defaults.stringValue(siteSetting()), QStringLiteral("/"));
}

// The slot is a reference to the caller's member, so the new window replaces the one kept there.
// Methods that pass the same slot share a window: a how-to page takes the place of the help page,
// but leaves feedback open.
void HelpWindows::open(QPointer<SupportWindow> &slot, const QString &path)
{
    const QUrl address = pageAddress(m_defaults.stringValue(siteSetting()), path);
    // Tested before the old window is closed, so an unusable site leaves the page already open in
    // place.
    if (address.isEmpty())
        return;
    if (slot)
        slot->close();
    slot = new SupportWindow(m_hooks);
    slot->setWindowTitle(tr("Support"));
    slot->show();
    slot->raise();
    slot->activateWindow();
    slot->setLocation(address);
}

void HelpWindows::showHelp()
{
    open(m_help, QStringLiteral("/support-feedback3/"));
}

void HelpWindows::howToReceiveAndSend()
{
    open(m_help, QStringLiteral("/support-feedback3/how-to/receive-send.html"));
}

void HelpWindows::howToOrganize()
{
    open(m_help, QStringLiteral("/support-feedback3/how-to/organize.html"));
}

void HelpWindows::howToFind()
{
    open(m_help, QStringLiteral("/support-feedback3/how-to/find.html"));
}

void HelpWindows::howToKeyboardShortcuts()
{
    open(m_help, QStringLiteral("/support-feedback3/how-to/kbshortcuts.html"));
}

void HelpWindows::howToOther()
{
    open(m_help, QStringLiteral("/support-feedback3/how-to/other.html"));
}

void HelpWindows::showFeedback()
{
    open(m_feedback, QStringLiteral("/support-feedback3/general-feedback.html"));
}

void HelpWindows::contactSupport()
{
    open(m_feedback, QStringLiteral("/support/contact.php"));
}

void HelpWindows::reportBug()
{
    open(m_feedback, QStringLiteral("/support-feedback3/bug-report.html"));
}

void HelpWindows::showSplashFromMenu()
{
    const QUrl address = pageAddress(m_defaults.stringValue(siteSetting()),
                                     QStringLiteral("/support-feedback3/beta-welcome.html"));
    if (address.isEmpty())
        return;
    if (m_splash)
        m_splash->close();
    m_splash = new SupportWindow(m_hooks);
    m_splash->setWindowTitle(tr("Tarnwick Beta"));
    // The window's own screen is preferred; the primary one stands in when it has none, and
    // without either the window keeps its default place.
    QScreen *screen = m_splash->screen() ? m_splash->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        // Within the screen's own area: a screen right of another has an origin of its own.
        const QRect area = screen->availableGeometry();
        // Centred on the available area. With an area starting at x 1920 and 1920 wide, a window
        // 800 wide goes to 1920 + (1920 - 800) / 2 = 2480. Done before show(), so the window does
        // not appear elsewhere first.
        m_splash->move(area.x() + (area.width() - m_splash->width()) / 2,
                       area.y() + (area.height() - m_splash->height()) / 2);
    }
    m_splash->show();
    m_splash->setLocation(address);
}

void HelpWindows::openWebsite()
{
    const QUrl address = siteAddress();
    if (address.isEmpty())
        return;
    // The hook is optional; calling an empty std::function would throw, so the desktop's own
    // opener takes over.
    if (m_hooks.openExternally)
        m_hooks.openExternally(address);
    else
        QDesktopServices::openUrl(address);
}

void HelpWindows::addMenuItems(QMenu *help)
{
    if (!help)
        return;
    // The table's order is the menu's order, and a null title stands for a separator. QT_TR_NOOP
    // only marks the titles for translation; tr() in the loop looks them up.
    const struct {
        const char *title;
        void (HelpWindows::*action)();
    } items[] = {
        {QT_TR_NOOP("Tarnwick Help"), &HelpWindows::showHelp},
        {QT_TR_NOOP("How to Receive and Send"), &HelpWindows::howToReceiveAndSend},
        {QT_TR_NOOP("How to Organize"), &HelpWindows::howToOrganize},
        {QT_TR_NOOP("How to Find"), &HelpWindows::howToFind},
        {QT_TR_NOOP("Keyboard Shortcuts"), &HelpWindows::howToKeyboardShortcuts},
        {QT_TR_NOOP("Other Questions"), &HelpWindows::howToOther},
        {nullptr, nullptr},
        {QT_TR_NOOP("Send Feedback"), &HelpWindows::showFeedback},
        {QT_TR_NOOP("Contact Support"), &HelpWindows::contactSupport},
        {QT_TR_NOOP("Report a Bug"), &HelpWindows::reportBug},
        {nullptr, nullptr},
        {QT_TR_NOOP("What's New"), &HelpWindows::showSplashFromMenu},
        {QT_TR_NOOP("Tarnwick Website"), &HelpWindows::openWebsite},
    };
    QList<QAction *> actions;
    for (const auto &item : items) {
        if (!item.title) {
            help->addSeparator();
            continue;
        }
        QAction *action = help->addAction(tr(item.title));
        connect(action, &QAction::triggered, this, item.action);
        actions.append(action);
    }
    // Holds its own copy of the action list, so it works after this method returns. Only the items
    // added here are switched, not others in the same menu.
    const auto refresh = [this, actions] {
        const bool on = !siteAddress().isEmpty();
        for (QAction *action : actions)
            action->setEnabled(on);
    };
    // Sets the state once now; the connection below keeps it current when the site setting changes
    // between openings.
    refresh();
    connect(help, &QMenu::aboutToShow, this, refresh);
}

} // namespace tarnwick
