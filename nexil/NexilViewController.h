#pragma once

#include "app/ExtraPane.h"
#include "facade/NexilFacade.h"
#include "nexil/ContactThumb.h"
#include "nexil/FileCollectionViewItem.h"
#include "nexil/NexilNeighbours.h"
#include "nexil/NexilRefreshDelegate.h"

#include <QList>
#include <QMap>
#include <QObject>

#include <memory>
#include <vector>

class QLabel;
class QScrollArea;

namespace tarnwick {

class AlertsViewController;
class FileCollectionView;
class MyFocusTextField;
class NexilFigureLabel;
class NexilMessageList;

namespace platform {
class UserDefaults;
}

// The Nexil pane the sidebar shows for its Nexil item, made anew at every showing: today's
// date, five figures, the strip of the newest attachment files, nine contact tiles, the alerts
// and focus lines, and the message tabs, in a scroll area. Each refresh (new mail, the pane's
// showing, a completed thread) starts its own statistics pass on the facade and applies each
// value as it arrives; the strip is rebuilt only when its last file's name changes. The pane
// owns its facade; every part holds values and ids, never records. Main thread.
class NexilViewController final : public QObject, public ExtraPane, public NexilRefreshDelegate {
    Q_OBJECT
public:
    static constexpr int kTileCount = 9;

    struct Setup {
        NexilNeighbours neighbours;
        // threadList and sidebar are taken from `neighbours`.
        FileCollectionViewItem::Neighbours files;
        ContactThumb::Neighbours tiles;
        // The focus line's settings; the shared ones when null.
        platform::UserDefaults *defaults = nullptr;
    };

    NexilViewController(std::unique_ptr<NexilFacade> facade, Setup setup);
    ~NexilViewController() override;

    // ExtraPane
    void refreshStats() override;
    // NexilRefreshDelegate
    void refreshNexil() override;

    NexilFacade &facade() const { return *m_facade; }
    QLabel *dateLabel() const { return m_dateLabel; }
    NexilFigureLabel *replyTimeLabel() const { return m_replyTime; }
    NexilFigureLabel *messagesReceivedLabel() const { return m_received; }
    NexilFigureLabel *messagesSentLabel() const { return m_sent; }
    NexilFigureLabel *orgRateLabel() const { return m_orgRate; }
    NexilFigureLabel *massMailingsLabel() const { return m_massMailings; }
    FileCollectionView *collectionView() const { return m_collectionView; }
    QList<FileCollectionViewItem *> fileItems() const;
    ContactThumb *contactThumb(int index) const { return m_contactThumbs.value(index); }
    const QList<ContactThumb::Details> &contactsCache() const { return m_contactsCache; }
    NexilMessageList *messageList() const { return m_messageList; }
    AlertsViewController *alertsViewController() const { return m_alerts; }
    MyFocusTextField *myFocusTextField() const { return m_focus; }
    QScrollArea *scrollView() const { return m_scrollView; }

    // The strip's drag of `item` with every selected entry: the highest index's file alone,
    // as a copy.
    void dragFiles(FileCollectionViewItem *item);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildView();
    void connectFacade();
    void updateRecentFiles(const QList<ExtStatsService::AttachmentInfo> &attachments);
    void setContactsCache(QList<ContactThumb::Details> contacts);
    void feedTiles();

    std::unique_ptr<NexilFacade> m_facade;
    Setup m_setup;
    QScrollArea *m_scrollView = nullptr;
    QLabel *m_dateLabel = nullptr;
    NexilFigureLabel *m_replyTime = nullptr;
    NexilFigureLabel *m_received = nullptr;
    NexilFigureLabel *m_sent = nullptr;
    NexilFigureLabel *m_orgRate = nullptr;
    NexilFigureLabel *m_massMailings = nullptr;
    QWidget *m_filesWrapperView = nullptr;
    QWidget *m_contactsWrapperView = nullptr;
    FileCollectionView *m_collectionView = nullptr;
    // In the strip's order, newest first; each owns its view.
    std::vector<std::unique_ptr<FileCollectionViewItem>> m_fileItems;
    QMap<int, ContactThumb *> m_contactThumbs;
    QList<ContactThumb::Details> m_contactsCache;
    NexilMessageList *m_messageList = nullptr;
    AlertsViewController *m_alerts = nullptr;
    MyFocusTextField *m_focus = nullptr;
};

} // namespace tarnwick
