/*
 * Shows a contact as initials at once and lays a picture over them when the lookup brings one.
 * setDetails stores the contact and calls reload, which empties the view, writes the initials and
 * starts the lookup under a new generation number. The answer comes back through pictureArrived,
 * which compares that number before it touches the view. The view belongs to a widget tree while
 * this object may have another parent, so either can be destroyed first.
 */
#include "nexil/ContactImage.h"

#include "nexil/ContactImageView.h"
#include "threadlist/ListFonts.h"
#include "widgets/RoundedImageView.h"
#include "widgets/ViewColors.h"

#include <QLabel>
#include <QTextBoundaryFinder>

namespace tarnwick {

namespace {

// The first user-perceived character: a base letter with its combining marks.
QString firstCharacter(const QString &text)
{
    // A new finder stands at 0, so the next boundary ends the first character: an "e" followed by
    // a combining accent gives 2 code units. Empty text gives -1 and so an empty string.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const qsizetype next = finder.toNextBoundary();
    return next > 0 ? text.left(next) : QString();
}

} // namespace

ContactImage::ContactImage(PictureLookup lookup, QWidget *viewParent, QObject *parent)
    : QObject(parent)
    , m_lookup(std::move(lookup))
    , m_view(new ContactImageView(viewParent))
{
    m_initialsLabel = new QLabel(m_view);
    m_initialsLabel->setTextFormat(Qt::PlainText);
    m_initialsLabel->setAlignment(Qt::AlignCenter);
    m_initialsLabel->setFont(listfonts::system(15));
    ViewColors::setForegroundColor(m_initialsLabel, QColor(0x3B, 0x3B, 0x3B));
    m_initialsLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_imageView = new RoundedImageView(m_view);
    m_imageView->setEnableRoundedCorner(true);
    m_imageView->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The initials are not cleared when a picture arrives, so the picture has to lie above them.
    m_imageView->raise();
    reload();
}

ContactImage::~ContactImage()
{
    // The QPointer is null if the parent widget has already deleted the view, and deleting null
    // does nothing. The label and the image view go with the view as its children.
    delete m_view;
}

ContactImageView *ContactImage::view() const
{
    return m_view;
}

void ContactImage::setDetails(std::optional<Details> details)
{
    m_details = std::move(details);
    reload();
}

QString ContactImage::initialsFor(const std::optional<QString> &name, const QString &email)
{
    if (!name)
        return {};
    // "Ada Lovelace" gives "AL". With two blanks between the words the second part is empty, so
    // only "A" remains. A name that is present but empty falls back to the address.
    const QStringList words = name->split(QLatin1Char(' '));
    QString initials;
    if (words.size() >= 2 && !words.at(0).isEmpty() && !words.at(1).isEmpty())
        initials = firstCharacter(words.at(0)) + firstCharacter(words.at(1));
    else if (!name->isEmpty())
        initials = firstCharacter(*name);
    else
        initials = firstCharacter(email);
    // Composed after upper-casing, so that a letter and its combining mark read as one.
    return initials.toUpper().normalized(QString::NormalizationForm_C);
}

void ContactImage::reload()
{
    if (!m_view)
        return;
    // Raised before anything else, and also when the details are none, so that every lookup still
    // running is out of date from here on.
    ++m_generation;
    m_initialsLabel->clear();
    m_imageView->setImage(QImage());
    m_view->setDrawsBackground(true);
    if (m_details)
        m_initialsLabel->setText(initialsFor(m_details->name, m_details->email));
    m_imageView->setCornerRadius(m_imageView->width() / 2);
    if (!m_details || !m_lookup)
        return;
    m_lookup(m_details->email, [guard = QPointer<ContactImage>(this),
                                generation = m_generation](std::optional<QImage> image) {
        if (guard)
            guard->pictureArrived(generation, image);
    });
}

void ContactImage::pictureArrived(quint64 generation, const std::optional<QImage> &image)
{
    // Details assigned since the lookup began own the view now, even for the same address.
    if (generation != m_generation || !m_view || !m_details || !image || image->isNull())
        return;
    const QSize side = m_imageView->size();
    QImage shown = *image;
    if (!side.isEmpty()) {
        // Filling the circle: scaled to cover it, the overhang cut evenly from both sides.
        shown = image->scaled(side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        // A 200 by 100 picture for a 40 by 40 side is scaled to 80 by 40, then copied from x (80 -
        // 40) / 2 = 20, y 0.
        shown = shown.copy((shown.width() - side.width()) / 2, (shown.height() - side.height()) / 2,
                           side.width(), side.height());
    }
    m_imageView->setImage(shown);
    m_view->setDrawsBackground(false);
}

} // namespace tarnwick
