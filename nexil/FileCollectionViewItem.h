#pragma once

#include "facade/NexilFacade.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace tarnwick {

class FCVItemView;
class LinkOpener;
class SavePanel;
class SidebarPane;
class ThreadListPane;

// One entry of the Nexil pane's recent-files strip: the controller (a QObject) of the entry's
// widget, FCVItemView, which the pane lays out in the strip. The pane feeds it values copied
// from NexilFacade::recentAttachments (an ExtStatsService::AttachmentInfo), never records; the
// sender button jumps to the file's message through the thread list and the sidebar the pane
// hands in. Deleting the item deletes its view; a view deleted first (with the strip) leaves
// the item harmless. Main thread.
class FileCollectionViewItem final : public QObject {
    Q_OBJECT
public:
    // What an entry reaches outside itself; the pane makes one and gives it to every entry.
    struct Neighbours {
        std::shared_ptr<ThreadListPane> threadList;
        std::shared_ptr<SidebarPane> sidebar;
        std::shared_ptr<LinkOpener> opener;
        std::shared_ptr<SavePanel> savePanel;
        // The attachments folder: only files inside it are opened, previewed, saved or dragged.
        QString attachmentsFolder;
        // Called with true before the save panel opens and false after it ends (the shell's
        // AppDelegate::setIsSaving).
        std::function<void(bool)> setIsSaving;
        // Starts dragging the entry out of the strip (the pane's drag, which knows the
        // selection); when unset the entry drags its own file through RecentFilesDrag.
        std::function<void(FileCollectionViewItem *item)> startDrag;
    };

    // The entry's view is made at once as a child of `viewParent`.
    FileCollectionViewItem(Neighbours neighbours, QWidget *viewParent = nullptr,
                           QObject *parent = nullptr);
    ~FileCollectionViewItem() override;

    // Fills the fields from the attachment and styles the entry (the sender button, the hover
    // box); the picture is made off the main thread.
    void setAttachment(const ExtStatsService::AttachmentInfo &attachment);
    const ExtStatsService::AttachmentInfo &attachment() const { return m_attachment; }

    FCVItemView *view() const;
    const Neighbours &neighbours() const { return m_n; }

    qint64 category() const { return categoryFor(m_attachment); }
    QString filepath() const { return m_attachment.filepath; }
    QString filename() const { return m_attachment.name; }
    QString threadId() const { return m_attachment.threadId; }
    QString messageId() const { return m_attachment.messageId; }
    QString senderName() const { return senderNameFor(m_attachment); }

    // The sender button's text: "from " + name + " " + U+F138.
    static QString senderTitle(const QString &senderName);
    // The message's sender name, else its address, else "(no name)".
    static QString senderNameFor(const ExtStatsService::AttachmentInfo &attachment);
    // The category of the message's folder, or 1 (the Inbox) when it has none (no folder,
    // category 0 or a negative one).
    static qint64 categoryFor(const ExtStatsService::AttachmentInfo &attachment);

    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }

    // Jumps to the file's message: the thread list remembers the message id, then the sidebar
    // opens the message's place.
    void openThread();
    void quickLook();
    void open();

private:
    Neighbours m_n;
    QPointer<FCVItemView> m_view;
    ExtStatsService::AttachmentInfo m_attachment;
    bool m_selected = false;
};

} // namespace tarnwick
