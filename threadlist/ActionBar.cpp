/*
 * Builds and runs a bar whose buttons get fixed places once, in the constructor, after which
 * layoutButtons() only shows or hides them as the width changes. What is hidden is kept in the
 * widgets themselves, and the more-actions popover gets its list from there at the moment of the
 * click. An info text and the more-actions button exclude each other, so setInfoText() and
 * layoutButtons() both decide on that button. Key presses go through a map built from the buttons'
 * current keys.
 */
#include "threadlist/ActionBar.h"

#include "threadlist/HotKeyButton.h"
#include "threadlist/ListFonts.h"
#include "threadlist/ThreadListPopovers.h"
#include "threadlist/ThreadTableViewController.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace tarnwick {

namespace {

constexpr int kBarHeight = 40;
constexpr int kButtonHeight = 26;
constexpr int kMoreActionsWidth = 30;

} // namespace

ActionBar::ActionBar(QWidget *parent)
    : QWidget(parent)
{
    setFixedHeight(kBarHeight);
    const int y = (kBarHeight - kButtonHeight) / 2;
    // Each button is as wide as its title and key label need in the font at hand, so neither
    // covers the other; positions then stay put and only which buttons show changes with the
    // bar's width.
    const QFontMetrics titleMetrics(listfonts::system(12));
    int x = 10;
    // Captures x by reference and moves it on, so the order of the calls below is the order on the
    // bar. A 50-point title and a 12-point key label give 30 + 50 + 10 + 12 = 102 points, and the
    // next button starts at 10 + 102 + 10 = 122. The button is created with no width first because
    // its title and key width are read from it.
    const auto make = [&](const char *identifier) {
        auto *button =
            new HotKeyButton(QRect(x, y, 0, kButtonHeight), QString::fromLatin1(identifier), this);
        button->setActionBar(this);
        const int width =
            30 + titleMetrics.horizontalAdvance(button->title()) + 10 + button->keyStringWidth();
        button->setGeometry(x, y, width, kButtonHeight);
        x += width + 10;
        return button;
    };
    m_completeButton = make("completeButton");
    m_setAsideButton = make("setAsideButton");
    m_remindButton = make("remindButton");
    m_listButton = make("listButton");
    m_deleteButton = make("deleteButton");
    m_folderButton = make("folderButton");

    m_moreActionsMenuButton = new QPushButton(QString(QChar(0xf141)), this);
    m_moreActionsMenuButton->setFlat(true);
    m_moreActionsMenuButton->setFont(listfonts::icons(14));
    m_moreActionsMenuButton->setFocusPolicy(Qt::NoFocus);
    m_moreActionsMenuButton->setStyleSheet(
        QStringLiteral("QPushButton { border: none; color: #686868; }"));
    m_moreActionsMenuButton->hide();
    // The popovers are looked up at the click, so they may be set after construction; until then a
    // click does nothing.
    connect(m_moreActionsMenuButton, &QPushButton::clicked, this, [this] {
        if (m_popovers)
            m_popovers->openMoreActions(hiddenButonIdentifiers(), this, m_moreActionsMenuButton);
    });

    m_infoTextField = new QLabel(this);
    m_infoTextField->setTextFormat(Qt::PlainText);
    m_infoTextField->setFont(listfonts::system(12));
    m_infoTextField->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_infoTextField->hide();
    resize(720, kBarHeight);
}

void ActionBar::setThreadTableViewController(ThreadTableViewController *list)
{
    m_list = list;
}

ThreadTableViewController *ActionBar::threadTableViewController() const
{
    // The pointer turns null when the list is destroyed. The cast holds because the setter above
    // is the one place that assigns it.
    return static_cast<ThreadTableViewController *>(m_list.data());
}

QList<HotKeyButton *> ActionBar::buttons() const
{
    return {m_completeButton, m_setAsideButton, m_remindButton,
            m_listButton,     m_deleteButton,   m_folderButton};
}

QStringList ActionBar::hiddenButonIdentifiers() const
{
    QStringList hidden;
    for (HotKeyButton *button : buttons()) {
        // isHidden() is the button's own state; asking for visibility would report all of them
        // while the bar itself is not on screen.
        if (button->isHidden())
            hidden << button->identifier();
    }
    return hidden;
}

QHash<QString, HotKeyButton *> ActionBar::buttonsByKeyBinding() const
{
    QHash<QString, HotKeyButton *> bindings;
    for (HotKeyButton *button : buttons()) {
        // When two buttons share a key, the later one in bar order replaces the earlier.
        for (const QString &key : button->keys())
            bindings.insert(key, button);
    }
    return bindings;
}

bool ActionBar::pressHotKey(const QString &key, bool up, QInputEvent *event)
{
    // A button without keys holds one empty text, which no key press produces.
    if (key.isEmpty())
        return false;
    // Hidden buttons are in the map too, so a key still reaches one that does not fit.
    HotKeyButton *button = buttonsByKeyBinding().value(key);
    if (!button)
        return false;
    if (up)
        button->mouseUp(event);
    else
        button->mouseDown(event);
    return true;
}

void ActionBar::setShortcutsActive(bool active)
{
    for (HotKeyButton *button : buttons())
        button->setShortcutsActive(active);
}

void ActionBar::disableCompleteAction(bool disable)
{
    m_completeButton->setDisabled(disable);
}

void ActionBar::disableAdvancedActions(bool disable)
{
    m_folderButton->setDisabled(disable);
}

void ActionBar::setInfoText(const QString &text)
{
    if (text == m_infoTextField->text())
        return;
    if (!text.isEmpty()) {
        m_infoTextField->setText(text);
        m_infoTextField->show();
        for (HotKeyButton *button : buttons())
            button->setAlphaValue(0.1);
        m_moreActionsMenuButton->hide();
    } else {
        m_infoTextField->setText(QString());
        m_infoTextField->hide();
        for (HotKeyButton *button : buttons())
            button->setAlphaValue(1.0);
        // Runs after the text is cleared, since it reads the text to decide whether the
        // more-actions button may return.
        layoutButtons();
    }
    for (HotKeyButton *button : buttons())
        button->update();
}

QString ActionBar::infoText() const
{
    return m_infoTextField->text();
}

void ActionBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutButtons();
}

void ActionBar::layoutButtons()
{
    // The more-actions button keeps to the bar's right edge; the buttons keep their places.
    m_moreActionsMenuButton->setGeometry(width() - kMoreActionsWidth - 8,
                                         (kBarHeight - kButtonHeight) / 2, kMoreActionsWidth,
                                         kButtonHeight);
    m_infoTextField->setGeometry(10, 0, std::max(0, width() - 20), kBarHeight);
    const int moreLeft = m_moreActionsMenuButton->x();
    const int moreRight = moreLeft + m_moreActionsMenuButton->width();
    bool anyHidden = false;
    const QList<HotKeyButton *> all = buttons();
    // At a width of 720 the more-actions button spans 682 to 712. A button must end by 677 to
    // show, but the last one may end as far as 711 if none before it was hidden. Places grow
    // rightwards, so once one button is hidden the rest are too.
    for (int i = 0; i < all.size(); ++i) {
        HotKeyButton *button = all[i];
        const int right = button->x() + button->width();
        // When every other button fits, the last may use the more-actions button's place.
        if (i == all.size() - 1 && !anyHidden && moreRight > right) {
            button->show();
            continue;
        }
        if (right + 5 > moreLeft) {
            button->hide();
            anyHidden = true;
        } else {
            button->show();
        }
    }
    const bool infoShown = !m_infoTextField->text().isEmpty();
    m_moreActionsMenuButton->setVisible(anyHidden && !infoShown);
}

void ActionBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0xf8, 0xf8, 0xf8));
    // The top edge.
    painter.fillRect(QRect(0, 0, width(), 1), QColor(0xe8, 0xe8, 0xe8));
}

} // namespace tarnwick
