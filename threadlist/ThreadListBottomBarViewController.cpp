/*
 * Builds the white bar of icon buttons and status text under the thread list and passes presses to
 * its delegate. The buttons do nothing by themselves: each looks the delegate up when clicked, so
 * it may be set after construction, and without one a press has no effect. The bar does not own
 * the delegate, which must stay alive while it is set.
 */
#include "threadlist/ThreadListBottomBarViewController.h"

#include "threadlist/ListFonts.h"
#include "widgets/TWButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace tarnwick {

namespace {

// The button type is a parameter so that the refresh button can be a TWButton while the others
// stay plain. The parent owns the result.
template<typename Button = QPushButton>
Button *iconButton(char16_t glyph, QWidget *parent)
{
    auto *button = new Button(QString(QChar(glyph)), parent);
    button->setFlat(true);
    button->setFont(listfonts::icons(20, 10));
    button->setStyleSheet(QStringLiteral("QPushButton { color: #808080; border: none; }"));
    button->setFixedSize(36, 36);
    return button;
}

constexpr char16_t kRefreshGlyph = 0xf021;

} // namespace

QString ThreadListBottomBarViewController::refreshTitle()
{
    return QString(QChar(kRefreshGlyph));
}

ThreadListBottomBarViewController::ThreadListBottomBarViewController(QWidget *parent)
    : QWidget(parent)
    , m_topBorder(new QWidget(this))
    , m_refresh(iconButton<TWButton>(kRefreshGlyph, this))
    , m_collapse(iconButton(0xf066, this))
    , m_expandCollapse(iconButton(0xf0db, this))
    , m_syncText(new QLabel(this))
{
    m_refresh->setIdleTitle(refreshTitle());
    // Holds the 36-pixel buttons and the layout's 4-pixel margins above and below, 44 in all.
    setFixedHeight(45);
    // A plain child widget does not paint its palette's background without this, and the border
    // line is nothing but that background.
    m_topBorder->setAutoFillBackground(true);
    showTopBorder(false);
    QPalette text = m_syncText->palette();
    text.setColor(QPalette::WindowText, QColor(128, 128, 128));
    m_syncText->setPalette(text);
    m_syncText->setAlignment(Qt::AlignCenter);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->addWidget(m_refresh);
    // The stretch gives the label all spare width, which keeps the buttons at the two ends.
    layout->addWidget(m_syncText, 1);
    layout->addWidget(m_collapse);
    layout->addWidget(m_expandCollapse);
    connect(m_refresh, &QPushButton::clicked, this, [this] {
        if (m_delegate)
            m_delegate->didPressRefresh();
    });
    connect(m_collapse, &QPushButton::clicked, this, [this] {
        if (m_delegate)
            m_delegate->didPressCollapseMessages();
    });
    connect(m_expandCollapse, &QPushButton::clicked, this, [this] {
        if (m_delegate)
            m_delegate->didPressOpenCloseThreadView();
    });
}

// The line is never hidden, only painted white like the bar.
void ThreadListBottomBarViewController::showTopBorder(bool show)
{
    m_borderShown = show;
    QPalette palette = m_topBorder->palette();
    palette.setColor(QPalette::Window, show ? QColor(0xf2, 0xf2, 0xf2) : QColor(Qt::white));
    m_topBorder->setPalette(palette);
    m_topBorder->update();
}

void ThreadListBottomBarViewController::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), Qt::white);
}

// The border is outside the layout, so it is stretched to the new width here and kept above its
// siblings.
void ThreadListBottomBarViewController::resizeEvent(QResizeEvent *)
{
    m_topBorder->setGeometry(0, 0, width(), 1);
    m_topBorder->raise();
}

} // namespace tarnwick
