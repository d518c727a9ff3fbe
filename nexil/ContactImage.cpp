#include "nexil/ContactImage.h"

#include "nexil/ContactImageView.h"

namespace tarnwick {

ContactImage::ContactImage(PictureLookup lookup, QWidget *viewParent, QObject *parent)
    : QObject(parent)
    , m_lookup(std::move(lookup))
    , m_view(new ContactImageView(viewParent))
{
}

ContactImage::~ContactImage()
{
    delete m_view;
}

void ContactImage::setDetails(std::optional<Details> details)
{
    m_details = std::move(details);
}
void ContactImage::reload() {}
QString ContactImage::initialsFor(const std::optional<QString> &, const QString &)
{
    return {};
}
void ContactImage::pictureArrived(quint64, const std::optional<QImage> &) {}

ContactImageView *ContactImage::view() const
{
    return m_view;
}

} // namespace tarnwick
