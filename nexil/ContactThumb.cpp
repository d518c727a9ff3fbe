/*
 * Builds a contact tile of fixed size and exchanges its lower part when the pointer enters or
 * leaves. setDetails cleans the name, passes name and address to the ContactImage and then has
 * reload fill the labels. The two buttons act on the details held at the moment of the click,
 * through the neighbours handed over at construction. Compose and search are each checked before
 * use, so a tile without them still shows its contact.
 */
#include "nexil/ContactThumb.h"

#include "app/SearchFieldController.h"
#include "nexil/ContactImageView.h"
#include "threadlist/ListFonts.h"
#include "widgets/AlertNumberLabel.h"
#include "widgets/ViewColors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

constexpr int kPictureSide = 40;

QPushButton *glyphButton(char16_t glyph, const QString &tip, QWidget *parent)
{
    auto *button = new QPushButton(QString(QChar(glyph)), parent);
    // Without the icon font its code points draw as boxes: the system font then, at 10.
    button->setFont(listfonts::icons(14, 10));
    button->setToolTip(tip);
    button->setFlat(true);
    button->setFixedSize(24, 22);
    button->setFocusPolicy(Qt::NoFocus);
    ViewColors::setForegroundColor(button, Qt::white);
    return button;
}

QLabel *textLabel(int size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // Names and addresses come from mail: never markup.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setFont(listfonts::system(size));
    ViewColors::setForegroundColor(label, Qt::white);
    return label;
}

bool isLetter(char32_t c)
{
    // Marks count as letters because cleanedName would otherwise put a blank in place of a
    // separate combining accent and split the word there.
    return QChar::isLetter(c) || QChar::isMark(c);
}

} // namespace

ContactThumb::ContactThumb(Neighbours neighbours, QWidget *parent)
    : QWidget(parent)
    , m_n(std::move(neighbours))
{
    setFixedSize(96, 96);
    // The tile is parent to both the controller and its view. Whichever goes first, the
    // controller's QPointer keeps the view from being deleted twice.
    m_contactImage = new ContactImage(m_n.pictures, this, this);
    m_contactImage->view()->setFixedSize(kPictureSide, kPictureSide);

    m_nameLabel = textLabel(12, this);
    m_addressLabel = textLabel(10, this);
    m_addressLabel->hide();

    m_buttonsWrapper = new QWidget(this);
    auto *buttons = new QHBoxLayout(m_buttonsWrapper);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(4);
    m_composeButton = glyphButton(u'\uf044', tr("New Message"), m_buttonsWrapper); // pencil
    m_searchButton = glyphButton(u'\uf002', tr("Search"), m_buttonsWrapper);       // magnifier
    buttons->addStretch(1);
    buttons->addWidget(m_composeButton);
    buttons->addWidget(m_searchButton);
    buttons->addStretch(1);
    m_buttonsWrapper->hide();
    connect(m_composeButton, &QPushButton::clicked, this, [this] { actionCompose(); });
    connect(m_searchButton, &QPushButton::clicked, this, [this] { actionSearch(); });

    m_alertNumberLabel = new AlertNumberLabel(this);
    m_alertNumberLabel->hide();

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(2, 6, 2, 2);
    column->setSpacing(3);
    column->addWidget(m_contactImage->view(), 0, Qt::AlignHCenter);
    column->addWidget(m_nameLabel);
    column->addWidget(m_addressLabel);
    column->addWidget(m_buttonsWrapper);
    // The stretch takes up the height left over, so the picture keeps its place at the top when
    // showHover exchanges the rows below it.
    column->addStretch(1);
    // The badge is in no layout and is placed by hand, at x 96 - 24 = 72. That is enough because
    // the tile never changes its size, and being made after the picture it is stacked above it.
    m_alertNumberLabel->move(width() - 24, 2);
}

ContactThumb::Details ContactThumb::fromRanking(const ExtStatsService::ContactRanking &ranking)
{
    Details details;
    // Missing and empty differ further on: initialsFor gives nothing for a missing name but the
    // address's first character for an empty one.
    if (!ranking.name.isEmpty())
        details.name = ranking.name;
    details.email = ranking.email;
    details.recentMessages = ranking.recentMessages;
    details.highAlert = ranking.highAlert;
    return details;
}

QString ContactThumb::cleanedName(const QString &name)
{
    // Works on whole code points: a letter outside the basic plane is two surrogates in a QString,
    // and neither of them would pass as a letter. Blanks are not merged, so "O'Brien, Pat 2"
    // becomes "O Brien  Pat", with two blanks before "Pat".
    QList<uint> points = name.toUcs4();
    for (uint &point : points) {
        if (!isLetter(point))
            point = U' ';
    }
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(points.constData()), points.size())
        .trimmed();
}

void ContactThumb::setDetails(std::optional<Details> details)
{
    m_details = std::move(details);
    // Cleaned before the picture receives it, so that the initials and the first name in the label
    // come from the same words.
    if (m_details && m_details->name)
        m_details->name = cleanedName(*m_details->name);
    if (m_details)
        m_contactImage->setDetails(ContactImage::Details{m_details->name, m_details->email});
    else
        m_contactImage->setDetails(std::nullopt);
    m_alertNumberLabel->hide();
    reload();
}

void ContactThumb::reload()
{
    if (!m_details)
        return;
    // The part before the first blank: "Ada Lovelace" shows "Ada". Without a name the address
    // takes its place.
    if (m_details->name)
        m_nameLabel->setText(m_details->name->section(QLatin1Char(' '), 0, 0));
    else
        m_nameLabel->setText(m_details->email);
    m_addressLabel->setText(m_details->email);
}

void ContactThumb::actionCompose()
{
    // Without details this still opens a message, with no recipient, whereas actionSearch does
    // nothing then.
    if (m_n.compose)
        m_n.compose(m_details ? m_details->email : QString());
}

void ContactThumb::actionSearch()
{
    if (!m_details || !m_n.search)
        return;
    m_n.search->externallyTriggerSearchForQuery(QStringLiteral("with: ") + m_details->email);
}

void ContactThumb::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    showHover(true);
}

void ContactThumb::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    showHover(false);
}

void ContactThumb::showHover(bool hovered)
{
    // The name gives way to the address and the buttons, since they share the room under the
    // picture. Moving onto a button does not end the hover, because a child widget still counts as
    // inside the tile.
    m_nameLabel->setVisible(!hovered);
    m_addressLabel->setVisible(hovered);
    m_buttonsWrapper->setVisible(hovered);
}

} // namespace tarnwick
