#include "nexil/FileCollectionViewItem.h"

#include "app/SidebarPane.h"
#include "app/ThreadListPane.h"
#include "nexil/FCVItemView.h"
#include "rules/CategoryType.h"

#include <QLabel>
#include <QPushButton>

namespace tarnwick {

FileCollectionViewItem::FileCollectionViewItem(Neighbours neighbours, QWidget *viewParent,
                                               QObject *parent)
    : QObject(parent)
    , m_n(std::move(neighbours))
    , m_view(new FCVItemView(this, viewParent))
{
    setSelected(false);
}

FileCollectionViewItem::~FileCollectionViewItem()
{
    delete m_view;
}

FCVItemView *FileCollectionViewItem::view() const
{
    return m_view;
}

void FileCollectionViewItem::setAttachment(const ExtStatsService::AttachmentInfo &attachment)
{
    m_attachment = attachment;
    if (!m_view)
        return;
    m_view->setFile(filepath(), filename());
    const QString sender = senderName();
    QPushButton *button = m_view->threadButton();
    button->setAccessibleName(senderTitle(sender));
    if (auto *name = button->findChild<QLabel *>(QStringLiteral("senderName")))
        name->setText(QStringLiteral("from %1").arg(sender));
}

QString FileCollectionViewItem::senderTitle(const QString &senderName)
{
    return QStringLiteral("from %1 ").arg(senderName) + QChar(0xf138);
}

QString FileCollectionViewItem::senderNameFor(const ExtStatsService::AttachmentInfo &attachment)
{
    if (!attachment.fromName.isEmpty())
        return attachment.fromName;
    if (!attachment.fromAddress.isEmpty())
        return attachment.fromAddress;
    return QStringLiteral("(no name)");
}

qint64 FileCollectionViewItem::categoryFor(const ExtStatsService::AttachmentInfo &attachment)
{
    // The store gives a folder of no place category 0, which the sidebar cannot open.
    return attachment.category > CategoryNone ? attachment.category : qint64(CategoryInbox);
}

void FileCollectionViewItem::setSelected(bool selected)
{
    m_selected = selected;
    if (!m_view)
        return;
    m_view->setSelectedLook(selected);
    if (!selected)
        return;
    // One selected entry per strip, as in the collection the strip stands in for.
    if (QWidget *strip = m_view->parentWidget()) {
        for (FCVItemView *other : strip->findChildren<FCVItemView *>(Qt::FindDirectChildrenOnly)) {
            if (other != m_view && other->item() && other->item()->isSelected())
                other->item()->setSelected(false);
        }
    }
    // The space bar reaches the entry clicked last.
    m_view->setFocus(Qt::MouseFocusReason);
}

void FileCollectionViewItem::openThread()
{
    // The list keeps the id across the filter change the sidebar makes next, and selects the
    // thread once the place's rows are loaded.
    if (m_n.threadList)
        m_n.threadList->selectThreadRowWithMessageIdAcrossFilterChange(messageId());
    if (m_n.sidebar)
        m_n.sidebar->openCategory(int(category()));
}

void FileCollectionViewItem::quickLook()
{
    if (m_view)
        m_view->quickLook();
}

void FileCollectionViewItem::open()
{
    if (m_view)
        m_view->openFileItem();
}

} // namespace tarnwick
