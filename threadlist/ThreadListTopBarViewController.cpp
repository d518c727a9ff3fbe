/*
 * Draws a white bar with two icon-and-word toggles and reports presses to a delegate. A click on
 * either button of a side goes to that side's handler, which first calls the delegate and then
 * reshades the buttons through setAttributesWithSelection(). No flag keeps the chosen side: the
 * button palettes hold it, and titleColor() reads it from there.
 */
#include "threadlist/ThreadListTopBarViewController.h"

#include "threadlist/ListFonts.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>

namespace tarnwick {

namespace {

const QColor kDark = QColor::fromRgbF(0.33f, 0.33f, 0.33f);
const QColor kLight = QColor::fromRgbF(0.67f, 0.67f, 0.67f);

QPushButton *flatButton(const QString &title, const QFont &font, QWidget *parent)
{
    auto *button = new QPushButton(title, parent);
    button->setFlat(true);
    button->setFont(font);
    return button;
}

void shade(QPushButton *button, const QColor &color)
{
    // The colour goes to two places: the palette, from which titleColor() reads it back, and the
    // style sheet, which draws the title in it without a border. Setting one alone would let the
    // two disagree.
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, color);
    button->setPalette(palette);
    button->setStyleSheet(
        QStringLiteral("QPushButton { border: none; color: %1; }").arg(color.name()));
}

} // namespace

ThreadListTopBarViewController::ThreadListTopBarViewController(QWidget *parent)
    : QWidget(parent)
    , m_incompleteIcon(flatButton(QString(QChar(0xf10c)), listfonts::icons(20, 10), this))
    , m_incompleteText(flatButton(QStringLiteral("Incomplete"), listfonts::system(13), this))
    , m_completeIcon(flatButton(QString(QChar(0xf00c)), listfonts::icons(20, 10), this))
    , m_completeText(flatButton(QStringLiteral("Complete"), listfonts::system(13), this))
    , m_topBorder(new QWidget(this))
{
    setFixedHeight(45);
    m_topBorder->setAutoFillBackground(true);
    QPalette border = m_topBorder->palette();
    border.setColor(QPalette::Window, QColor(0xf2, 0xf2, 0xf2));
    m_topBorder->setPalette(border);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 4, 12, 4);
    layout->addStretch();
    layout->addWidget(m_incompleteIcon);
    layout->addWidget(m_incompleteText);
    layout->addSpacing(24);
    layout->addWidget(m_completeIcon);
    layout->addWidget(m_completeText);
    layout->addStretch();
    for (QPushButton *b : {m_incompleteIcon, m_incompleteText})
        connect(b, &QPushButton::clicked, this, &ThreadListTopBarViewController::pressedIncomplete);
    for (QPushButton *b : {m_completeIcon, m_completeText})
        connect(b, &QPushButton::clicked, this, &ThreadListTopBarViewController::pressedComplete);
    setAttributesWithSelection(true);
}

void ThreadListTopBarViewController::setAttributesWithSelection(bool incomplete)
{
    shade(m_incompleteIcon, incomplete ? kDark : kLight);
    shade(m_incompleteText, incomplete ? kDark : kLight);
    shade(m_completeIcon, incomplete ? kLight : kDark);
    shade(m_completeText, incomplete ? kLight : kDark);
}

QColor ThreadListTopBarViewController::titleColor(const QPushButton *button)
{
    return button->palette().color(QPalette::ButtonText);
}

void ThreadListTopBarViewController::pressedIncomplete()
{
    // Shading comes after the call, so the pressed side ends up dark even if the delegate shaded
    // the bar itself. A press on the side already dark is reported too.
    if (m_delegate)
        m_delegate->didPressIncompleteButton();
    setAttributesWithSelection(true);
}

void ThreadListTopBarViewController::pressedComplete()
{
    if (m_delegate)
        m_delegate->didPressCompleteButton();
    setAttributesWithSelection(false);
}

void ThreadListTopBarViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The line is not in the layout, so it is placed by hand, one point high along the top.
    m_topBorder->setGeometry(0, 0, width(), 1);
    // Each showing starts on the Incomplete side, whichever side was dark before, and the delegate
    // is not told.
    setAttributesWithSelection(true);
}

void ThreadListTopBarViewController::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), Qt::white);
}

} // namespace tarnwick
