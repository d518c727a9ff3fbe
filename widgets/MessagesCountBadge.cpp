/*
 * Shows a count or a replacement text in a label and keeps its colour in step with the badge's
 * flags. Changes of text go through refreshString, which sets text and font and ends in
 * refreshTextColor; changes of selection or read state go to refreshTextColor directly. That step
 * ends in update(), so paintEvent fills the background again from the same flags.
 */
#include "widgets/MessagesCountBadge.h"

#include "widgets/HexColor.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace tarnwick {

MessagesCountBadge::MessagesCountBadge(QWidget *parent)
    : QWidget(parent)
{
    auto *field = new QLabel(this);
    field->setAlignment(Qt::AlignCenter);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 0, 2, 0);
    layout->addWidget(field);
    m_countTextField = field;
    refreshString();
}

void MessagesCountBadge::setCountTextField(QLabel *field)
{
    m_countTextField = field;
    refreshString();
}

void MessagesCountBadge::setCount(qint64 count)
{
    m_string = QStringLiteral("");
    // The font goes together with the text, so a font meant for a replacement text has to be set
    // after setCount and before the setString that shows it.
    m_font.reset();
    m_count = count;
    refreshString();
}

void MessagesCountBadge::setString(const QString &text)
{
    if (text == m_string)
        return;
    m_string = text;
    refreshString();
}

void MessagesCountBadge::setSelected(bool selected)
{
    m_selected = selected;
    refreshTextColor();
}

void MessagesCountBadge::setUnread(bool unread)
{
    m_unread = unread;
    refreshTextColor();
}

QFont MessagesCountBadge::defaultFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("AvenirNext-DemiBold"), QStringLiteral("Avenir Next"),
                      QStringLiteral("DejaVu Sans")});
    font.setWeight(QFont::DemiBold);
    font.setPointSizeF(14);
    return font;
}

void MessagesCountBadge::refreshString()
{
    // The guarded pointer turns null when the label is deleted elsewhere; the badge then keeps its
    // state without showing it.
    if (!m_countTextField)
        return;
    QString shown = m_string;
    // An empty text falls back to the count: 99 is shown as "99", 100 as "...".
    if (shown.isEmpty())
        shown = m_count > 99 ? QStringLiteral("...") : QString::number(m_count);
    m_countTextField->setText(shown);
    m_countTextField->setFont(m_font ? *m_font : defaultFont());
    refreshTextColor();
}

void MessagesCountBadge::refreshTextColor()
{
    if (m_countTextField) {
        QColor color;
        // Without a background the read state plays no part. With one, selection is tested before
        // unread, in the same order as the fills in paintEvent, so each text colour meets the fill
        // it was chosen for.
        if (!m_drawsBackground)
            color = m_selected ? QColor(Qt::white)
                               : HexColor::colorWithHexColorString(QStringLiteral("e5e5e5"));
        else if (m_selected)
            color = HexColor::colorWithHexColorString(QStringLiteral("a02121"));
        else
            color = m_unread ? QColor(Qt::white)
                             : HexColor::colorWithHexColorString(QStringLiteral("bfbfbf"));
        QPalette palette = m_countTextField->palette();
        palette.setColor(QPalette::WindowText, color);
        m_countTextField->setPalette(palette);
    }
    update();
}

void MessagesCountBadge::paintEvent(QPaintEvent *)
{
    if (!m_drawsBackground)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(rect()), 3, 3);
    QColor fill = HexColor::colorWithHexColorString(QStringLiteral("f8f8f8"));
    if (m_selected)
        fill = Qt::white;
    else if (m_unread)
        fill = HexColor::colorWithHexColorString(QStringLiteral("a02121"));
    painter.fillPath(rounded, fill);
}

} // namespace tarnwick
