#include "nexil/FileCollectionViewItem.h"

#include "nexil/FCVItemView.h"

namespace tarnwick {

FileCollectionViewItem::FileCollectionViewItem(Neighbours neighbours, QWidget *viewParent,
                                               QObject *parent)
    : QObject(parent)
    , m_n(std::move(neighbours))
    , m_view(new FCVItemView(this, viewParent))
{
}

FileCollectionViewItem::~FileCollectionViewItem()
{
    delete m_view;
}

void FileCollectionViewItem::setAttachment(const ExtStatsService::AttachmentInfo &attachment)
{
    m_attachment = attachment;
}

QString FileCollectionViewItem::senderTitle(const QString &senderName)
{
    return {};
}
QString FileCollectionViewItem::senderNameFor(const ExtStatsService::AttachmentInfo &)
{
    return {};
}
qint64 FileCollectionViewItem::categoryFor(const ExtStatsService::AttachmentInfo &)
{
    return 1;
}
void FileCollectionViewItem::setSelected(bool selected)
{
    m_selected = selected;
}
void FileCollectionViewItem::openThread() {}
void FileCollectionViewItem::quickLook() {}
void FileCollectionViewItem::open() {}

FCVItemView *FileCollectionViewItem::view() const
{
    return m_view;
}

} // namespace tarnwick
