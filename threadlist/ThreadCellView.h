#pragma once

#include "platform/objectstore/ObjectID.h"
#include "threadlist/CheckCircle.h"
#include "threadlist/ThreadRowStrip.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QPixmap>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>

class QPainter;
class QTextDocument;
class QVariantAnimation;

namespace tarnwick {

class DataStoreService;
class MessagesCountBadge;
class Thread;

namespace platform {
class ManagedObjectContext;
class UserDefaults;
} // namespace platform

// A thread row: senders, the subject followed by a preview, the "in …" folder label of search
// results, icon glyphs, the message-count badge, the unread mark, the attachment strip and the
// completion circle. Filled once from the thread by setThread() and painted from what it
// keeps, so painting never walks records. Every text is drawn as plain text. Made by the list
// controller for a row and reused while that row shows; main thread.
class ThreadCellView {
public:
    // The unread bar along a row's left edge, from its top to its bottom.
    static constexpr int kUnreadBarWidth = 4;

    // What the row needs of its owner.
    struct Owner {
        const DataStoreService *store = nullptr;
        platform::UserDefaults *defaults = nullptr;
        // Draw the row again.
        std::function<void()> update;
        // The circle was clicked: complete the row's thread.
        std::function<void(ThreadCellView *)> complete;
        // Badge pictures by their look, shared by the owner's rows: a list shows the same few
        // badges over and over. Without it each row draws its own.
        std::shared_ptr<QHash<QString, QPixmap>> badgePictures;
    };

    explicit ThreadCellView(Owner owner);
    virtual ~ThreadCellView();
    ThreadCellView(const ThreadCellView &) = delete;
    ThreadCellView &operator=(const ThreadCellView &) = delete;

    // `width` is the row's width, against which the subject is measured. Null clears the row.
    void setThread(Thread *thread, int width);
    // The thread as the main context has it now; null when it is gone.
    Thread *thread() const;
    platform::ObjectID threadID() const { return m_threadID; }
    void setShowsFolder(bool shows) { m_showsFolder = shows; }
    bool showsFolder() const { return m_showsFolder; }
    void setHasDraft(bool hasDraft);
    bool hasDraft() const { return m_hasDraft; }
    void setCompleted(bool completed) { m_circle.setCompleted(completed); }
    void setSelected(bool selected);
    bool selected() const { return m_selected; }
    bool unimportant() const { return m_unimportant; }

    // A press at the point (row coordinates): true when it hit the circle and started the
    // completion; false for a completed circle, a window that is not key, or the Nexil pane.
    bool respondsToClickAtPoint(const QPoint &point, bool windowIsKey, int sidebarCategory);
    void checkClicked();
    // Starts the strike-through and answers its length in seconds.
    double beginCompleteAnimation();
    // Hover over the circle; true when the look changed.
    bool mouseMoved(const QPoint &point);
    void mouseLeft();

    // What is shown.
    QString senderText() const { return m_sender; }
    QString subjectText() const { return m_subjectField; }
    QString previewText() const { return m_previewPlain; }
    bool subjectInPreviewStyle() const { return m_subjectInPreviewStyle; }
    QString folderText() const { return m_folderLabel; }
    QString iconsText() const { return m_icons; }
    bool badgeShown() const { return m_badgeShown; }
    // Made when first asked for: most rows show no badge, and a shown one is drawn from the
    // owner's pictures.
    MessagesCountBadge &badge() const;
    bool hasUnreadMessages() const { return m_hasUnread; }
    const ThreadRowStrip &fileBrowserView() const { return m_strip; }
    ThreadRowStrip &fileBrowserView() { return m_strip; }
    const CheckCircle &circle() const { return m_circle; }
    QColor senderColor() const;
    QColor subjectColor() const;
    bool strikeThroughShown() const { return m_strikeVisible; }

    static QRect circleRect(const QRect &row);
    virtual void paint(QPainter &painter, const QRect &rect, bool showUnreadIndicator) const;

protected:
    void clearFields();
    void paintPreview(QPainter &painter, const QRect &area, bool singleLine) const;

    Owner m_owner;
    std::shared_ptr<platform::ManagedObjectContext> m_context;
    platform::ObjectID m_threadID;
    int m_width = 0;
    bool m_showsFolder = false;
    bool m_hasDraft = false;
    bool m_selected = false;
    bool m_unimportant = false;
    bool m_hasUnread = false;
    bool m_isDraft = false;
    QString m_sender;
    QString m_subjectField; // drafts only
    QString m_subject;      // threads: the subject part of the preview field
    QString m_previewPlain; // the preview part (threads) or the body (drafts)
    bool m_subjectInPreviewStyle = false;
    QString m_folderLabel;
    QString m_icons;
    bool m_badgeShown = false;
    int m_rightMargin = 10;
    bool m_attachmentsNoInline = false;
    ThreadRowStrip m_strip;
    CheckCircle m_circle;
    // What the badge shows: the reply glyph, or the message count on a background or not.
    bool m_badgeReply = false;
    bool m_badgeBackground = false;
    qint64 m_badgeCount = 0;
    mutable std::unique_ptr<MessagesCountBadge> m_badge;
    mutable QPixmap m_badgePicture; // the badge as last drawn; emptied when it changes
    bool m_strikeVisible = false;
    int m_strikeWidth = 0;
    std::unique_ptr<QVariantAnimation> m_strike;
    // The laid-out subject and preview, kept between paints until the row is filled again.
    mutable std::unique_ptr<QTextDocument> m_previewDocument;
    mutable int m_previewDocumentWidth = -1;
    mutable QString m_senderShown; // m_sender elided to m_senderShownWidth
    mutable int m_senderShownWidth = -1;
    mutable int m_iconsWidth = -1;

private:
    void refreshIcons();
    void refreshMessageCountBadge(Thread *thread);
    QPixmap badgePicture(qreal ratio) const;
};

} // namespace tarnwick
