/*
 * Turns a click or key on an action-bar button into a call on the bar's thread list. The
 * identifier, kept as the object name, is looked up in a role table at construction for the
 * labels, keys and help text, and performAction compares it again to choose the call, so a new
 * role needs both. mouseDown marks the button pressed and mouseUp acts if that mark is set.
 * Hovering starts a timer whose timeout shows the help tip through the bar's popovers. While
 * m_actionsDisabled is set, these paths return early.
 */
#include "threadlist/HotKeyButton.h"

#include "platform/UserDefaults.h"
#include "threadlist/ActionBar.h"
#include "threadlist/ListFonts.h"
#include "threadlist/ThreadListPopovers.h"
#include "threadlist/ThreadTableViewController.h"
#include "widgets/KBTextField.h"

#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>

namespace tarnwick {

namespace {

// The fixed part of one button kind. An empty key list means the table assigns it no shortcut, and
// a null help text becomes an empty tooltip, which showPopover takes as nothing to show.
struct Role {
    const char *identifier;
    const char *title;
    char16_t icon;
    QStringList keys;
    const char *keyString;
    int keyStringWidth;
    const char *help;
};

// Built on the first call and shared by all buttons. The identifiers must match the strings
// compared in performAction.
const QList<Role> &roles()
{
    static const QList<Role> table = {
        {"completeButton",
         "Complete",
         0xf00c,
         {QStringLiteral(" ")},
         "SPC",
         50,
         "Complete messages when you are done with all actions associated with that message. "
         "They will be sent to your completed archive in the source list, but will come back "
         "to the inbox if there is a new reply."},
        {"setAsideButton",
         "Set Aside",
         0xf090,
         {QStringLiteral("s")},
         "S",
         34,
         "Set Aside keeps messages on the backburner from slipping through the cracks. If you "
         "don't have time for a message right now, but would like to get back to it when you "
         "have more time, Set it Aside."},
        {"remindButton", "Remind", 0xf133,
         QStringList{QStringLiteral("r"), QStringLiteral("0"), QStringLiteral("1"),
                     QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
                     QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7"),
                     QStringLiteral("8"), QStringLiteral("9")},
         "R | 1-9", 65,
         "Never miss a bill, delivery, or meeting again. Tell Tarnwick to remind you about a "
         "message on a specific day, and it will hide from your inbox until then, alerting you "
         "at the top of your message list."},
        {"listButton",
         "List",
         0xf0ca,
         {QStringLiteral("l")},
         "L",
         34,
         "Collect related messages from any account in Lists."},
        {"deleteButton", "Delete", 0xf014, {}, "\u232b", 34, nullptr},
        {"folderButton", "Folder", 0xf07b, {QStringLiteral("f")}, "F", 34, nullptr},
    };
    return table;
}

void setTextColor(QWidget *label, const QColor &color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    label->setPalette(palette);
}

QLabel *plainLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    // Lets a press or hover over the label reach the button beneath, which does all the mouse
    // handling.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

bool isKeyEvent(const QInputEvent *event)
{
    return event && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease);
}

} // namespace

HotKeyButton::HotKeyButton(const QRect &frame, const QString &identifier, QWidget *parent)
    : QWidget(parent)
{
    // Must come before setRole(), because identifier() reads the object name.
    setObjectName(identifier);
    setGeometry(frame);
    m_helpTimer.setSingleShot(true);
    m_helpTimer.setInterval(1000);
    connect(&m_helpTimer, &QTimer::timeout, this, [this] { showPopover(); });
    // The role has to be known before load(), which copies the title, icon, key text and key width
    // into the labels.
    setRole();
    load();
}

void HotKeyButton::setRole()
{
    // With no match the members keep their header defaults: empty texts and a key width of 34.
    // load() then still creates the labels, so later layout and colour calls find them.
    for (const Role &role : roles()) {
        if (identifier() != QLatin1String(role.identifier))
            continue;
        m_title = QString::fromLatin1(role.title);
        m_icon = QString(QChar(role.icon));
        m_keys = role.keys;
        // Read as UTF-8, unlike the title, because the delete role's key symbol lies outside
        // Latin-1.
        m_keyString = QString::fromUtf8(role.keyString);
        m_keyStringWidth = role.keyStringWidth;
        m_tooltipText = role.help ? QString::fromLatin1(role.help) : QString();
        return;
    }
}

void HotKeyButton::load()
{
    m_titleTextField = plainLabel(this);
    m_titleTextField->setText(m_title);
    m_titleTextField->setFont(listfonts::system(12));
    m_iconTextField = plainLabel(this);
    m_iconTextField->setText(m_icon);
    m_iconTextField->setFont(listfonts::icons(14));
    m_keyTextField = new KBTextField(m_keyString, this);
    QFont bold = listfonts::system(10);
    bold.setBold(true);
    m_keyTextField->setFont(bold);
    m_keyTextField->setAlignment(Qt::AlignCenter);
    m_keyTextField->setReadOnly(true);
    m_keyTextField->setFocusPolicy(Qt::NoFocus);
    m_keyTextField->setAttribute(Qt::WA_TransparentForMouseEvents);
    layoutLabels();
    updateColors();
}

// The icon takes x 8 to 30, the key label the right end and the title what is left between them.
// At width 155 with a key width of 50 the title gets 155 - 30 - 50 = 75. The max() calls stop a
// very small button from giving a negative size.
void HotKeyButton::layoutLabels()
{
    const int w = width();
    const int h = height();
    // Qt's y grows downwards: the title's frame is placed so that its text centres like the
    // icon's.
    m_titleTextField->setGeometry(30, 0, std::max(0, w - 30 - m_keyStringWidth), h);
    m_titleTextField->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_iconTextField->setGeometry(8, 0, 22, h);
    m_iconTextField->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_keyTextField->setGeometry(w - m_keyStringWidth, 2, m_keyStringWidth, std::max(0, h - 4));
}

void HotKeyButton::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Needs the labels from load(). The constructor sets the geometry earlier, but Qt holds back
    // the resize event of a widget that is not yet shown.
    layoutLabels();
}

QColor HotKeyButton::titleColor() const
{
    return m_pressedState ? QColor(0x44, 0x44, 0x44) : QColor(0x68, 0x68, 0x68);
}

QColor HotKeyButton::keyColor() const
{
    return m_shortcutsActive ? QColor(0xf8, 0xf8, 0xf8) : QColor(0xaa, 0xaa, 0xaa);
}

void HotKeyButton::updateColors()
{
    setTextColor(m_titleTextField, titleColor());
    setTextColor(m_iconTextField, titleColor());
    setTextColor(m_keyTextField, keyColor());
    update();
}

// ---- Hover help

void HotKeyButton::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    if (m_actionsDisabled)
        return;
    // Starting a running timer begins the full second again.
    m_helpTimer.start();
}

void HotKeyButton::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    if (m_actionsDisabled)
        return;
    m_helpTimer.stop();
    // The flag limits this to a button that asked for a tip itself; passing quickly over a button
    // does not close a tip opened elsewhere.
    if (m_helpShown && m_actionBar && m_actionBar->popovers())
        m_actionBar->popovers()->closeHelpTip();
    m_helpShown = false;
}

void HotKeyButton::showPopover()
{
    // Tested when the tip is due and not when the hover began, so a bar or panel setting changed
    // meanwhile counts.
    if (m_actionsDisabled || m_tooltipText.isEmpty() || m_inMoreActionsPanel || !m_actionBar ||
        !m_actionBar->popovers())
        return;
    m_helpShown = true;
    m_actionBar->popovers()->showHelpTip(m_title, m_tooltipText, this);
}

// ---- Press

void HotKeyButton::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        mouseDown(event);
}

void HotKeyButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        mouseUp(event);
}

void HotKeyButton::mouseDown(QInputEvent *)
{
    if (m_actionsDisabled)
        return;
    m_pressedState = true;
    updateColors();
}

void HotKeyButton::mouseUp(QInputEvent *event)
{
    // A release acts only after a press this button accepted. One that began while the button was
    // disabled set no mark, so its release does nothing.
    if (m_actionsDisabled || !m_pressedState)
        return;
    // Reset and recoloured before acting, since the action may close the panel that holds this
    // button. No member is touched after performAction returns.
    m_pressedState = false;
    updateColors();
    performAction(event, isKeyEvent(event));
}

void HotKeyButton::performAction(QInputEvent *event, bool confirmIfSetting)
{
    if (m_actionsDisabled)
        return;
    QPointer<HotKeyButton> self(this);
    ActionBar *bar = m_actionBar;
    // ShellPopovers removes the panel with a deferred delete, so this button still exists when
    // identifier() is read below. The bar is held in a local for the rest of the call.
    if (m_inMoreActionsPanel && bar && bar->popovers())
        bar->popovers()->closeMoreActions();
    // Without a bar or a list the press ends here, though the panel may already have been closed.
    ThreadTableViewController *list = bar ? bar->threadTableViewController() : nullptr;
    if (!list)
        return;
    // mouseUp passes false for a mouse event, so a click moves the message without asking whatever
    // the setting says. The result matters to complete, set aside and delete; the other roles open
    // menus and ignore it.
    const bool confirm =
        confirmIfSetting && !list->boolSetting(QStringLiteral("dontShowConfirmationsBeforeMoves"));
    const QString role = identifier();
    if (role == QLatin1String("completeButton")) {
        list->completeOpenMessage(confirm);
    } else if (role == QLatin1String("setAsideButton")) {
        list->setAsideOpenMessage(confirm);
    } else if (role == QLatin1String("deleteButton")) {
        list->deleteOpenMessage(confirm);
    } else if (role == QLatin1String("remindButton")) {
        // These defaults serve a click: no preset day, with the calendar. A key acts on release,
        // so that is the event type whose text is read. "3" gives 3 days without the calendar, "0"
        // gives 0 without it, and "r" fails toInt(), giving 0 with the calendar.
        int days = 0;
        bool calendar = true;
        if (event && event->type() == QEvent::KeyRelease) {
            const QString text = static_cast<QKeyEvent *>(event)->text();
            if (!text.isEmpty()) {
                days = text.toInt();
                calendar = text != QLatin1String("r");
            }
        }
        list->openReviewOnDateMenuAtDays(days, calendar);
    } else if (role == QLatin1String("listButton")) {
        list->openListMenu();
    } else if (role == QLatin1String("folderButton")) {
        list->openFolderMenu();
    }
}

void HotKeyButton::setAlphaValue(double alpha)
{
    m_alpha = alpha;
    // At full opacity the effect is removed, which also deletes it, so the button paints directly
    // again.
    if (alpha >= 1.0) {
        setGraphicsEffect(nullptr);
        return;
    }
    // An existing effect is reused, so repeated calls during a fade change one number and create
    // nothing. The widget owns the effect once it is set.
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(this);
        setGraphicsEffect(effect);
    }
    effect->setOpacity(alpha);
}

// ---- Shortcut display and disabling

void HotKeyButton::setShortcutsActive(bool active)
{
    if (m_actionsDisabled)
        return;
    // Changes the key label's colour and the reported state; keys() stays the same.
    m_shortcutsActive = active;
    updateColors();
}

void HotKeyButton::setDisabled(bool disabled)
{
    if (disabled) {
        // Has to run before the flag is set, because setShortcutsActive ignores calls on a
        // disabled button. Enabling clears the flag first for the same reason, and turns the
        // shortcut display on whatever it was before disabling.
        setShortcutsActive(false);
        m_actionsDisabled = true;
        // Drops a help tip that is still waiting for its second to pass.
        m_helpTimer.stop();
    } else {
        m_actionsDisabled = false;
        setShortcutsActive(true);
    }
}

} // namespace tarnwick
