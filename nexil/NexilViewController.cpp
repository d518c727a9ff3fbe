/*
 * Builds the statistics pane and keeps it fed from the facade. buildView() creates the widgets,
 * connectFacade() ties the facade's signals to them, and each Show event of the view starts
 * refreshStats(), whose results come back through those signals. The message list reports
 * completed threads through refreshNexil(), which takes the same path. Recent files are the
 * exception to plain setters: their items are owned here in m_fileItems, apart from the widget
 * tree, and are replaced as a set.
 */
#include "nexil/NexilViewController.h"

#include "nexil/AlertsViewController.h"
#include "nexil/FCVItemView.h"
#include "nexil/FileCollectionView.h"
#include "nexil/MyFocusTextField.h"
#include "nexil/NexilFigureLabel.h"
#include "nexil/NexilMessageList.h"
#include "nexil/RecentFilesDrag.h"
#include "platform/Calendar.h"
#include "widgets/Background.h"
#include "widgets/ViewColors.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

// The pane is made anew at every showing: its colours are palettes and painted boxes, as style
// sheets would restyle every widget in it each time.
QWidget *wrapper(QWidget *parent)
{
    auto *box = new Background(parent);
    box->setObjectName(QStringLiteral("nexilBox"));
    box->setBackgroundColor(QColor(0x3B, 0x3B, 0x3B));
    box->setCornerRadius(6);
    return box;
}

QLabel *caption(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    ViewColors::setForegroundColor(label, QColor(0xAD, 0xAD, 0xAD));
    return label;
}

// Scroll bars in the pane's greys rather than the light ones of the application.
void darken(QScrollBar *bar, const QColor &groove)
{
    // Starting from the bar's own palette leaves the roles not named here as they were.
    QPalette palette = bar->palette();
    palette.setColor(QPalette::Window, groove);
    palette.setColor(QPalette::Base, groove);
    // lighter(160) multiplies the brightness by 1.6, so a groove of 0x26 (38) gives about 61;
    // darker(150) below divides by 1.5 and gives about 25.
    palette.setColor(QPalette::Button, groove.lighter(160));
    palette.setColor(QPalette::Light, groove.lighter(180));
    palette.setColor(QPalette::Midlight, groove.lighter(170));
    palette.setColor(QPalette::Mid, groove.lighter(130));
    palette.setColor(QPalette::Dark, groove.darker(120));
    palette.setColor(QPalette::Shadow, groove.darker(150));
    palette.setColor(QPalette::ButtonText, QColor(0xAD, 0xAD, 0xAD));
    bar->setPalette(palette);
}

} // namespace

NexilViewController::NexilViewController(std::unique_ptr<NexilFacade> facade, Setup setup)
    : m_facade(std::move(facade))
    , m_setup(std::move(setup))
{
    // The file items reach the same two panes as the rest of the view. This must be filled in
    // before updateRecentFiles() makes items from m_setup.files.
    m_setup.files.threadList = m_setup.neighbours.threadList;
    m_setup.files.sidebar = m_setup.neighbours.sidebar;
    // The callback is handed to the file items; the guard makes a drag that starts after this
    // controller is gone do nothing.
    const QPointer<QObject> guard(this);
    m_setup.files.startDrag = [this, guard](FileCollectionViewItem *item) {
        if (guard)
            dragFiles(item);
    };
    // The widgets have to exist before the signals are connected, as the slots use them without a
    // null check.
    buildView();
    connectFacade();
    view()->installEventFilter(this);
}

NexilViewController::~NexilViewController()
{
    // The parts in the view use the facade and the items: they go first. The main window may
    // have taken the view with it already when the application quits with the pane shown.
    if (QWidget *shown = view()) {
        // Deleting the view can still send it events, and these should not reach a controller that
        // is being destroyed.
        shown->removeEventFilter(this);
        // The items go while the collection view they were built with still exists. Left to the
        // member's own destruction, they would go after the view.
        m_fileItems.clear();
        delete shown;
    }
}

void NexilViewController::buildView()
{
    QWidget *root = view();
    root->setObjectName(QStringLiteral("nexilPane"));
    ViewColors::setBackgroundColor(root, QColor(0x26, 0x26, 0x26));

    m_scrollView = new QScrollArea(root);
    m_scrollView->setWidgetResizable(true);
    m_scrollView->setFrameShape(QFrame::NoFrame);
    m_scrollView->viewport()->setAutoFillBackground(false);
    darken(m_scrollView->verticalScrollBar(), QColor(0x26, 0x26, 0x26));
    // Made without a parent: setWidget() at the end hands it to the scroll area, which then owns
    // it and everything inside.
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("nexilContent"));
    ViewColors::setBackgroundColor(content, QColor(0x26, 0x26, 0x26));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(20, 10, 20, 10);
    column->setSpacing(14);
    auto *rootLayout = new QVBoxLayout(root);
    rootLayout->setContentsMargins(0, 0, 0, 0);
    rootLayout->addWidget(m_scrollView);

    m_dateLabel = new QLabel(content);
    m_dateLabel->setText(
        QLocale().toString(platform::Calendar::now().date(), QStringLiteral("dddd, MMMM d")));
    QFont dateFont;
    dateFont.setPointSize(22);
    dateFont.setWeight(QFont::Light);
    m_dateLabel->setFont(dateFont);
    ViewColors::setForegroundColor(m_dateLabel, QColor(0xE8, 0xE8, 0xE8));
    column->addWidget(m_dateLabel);

    auto *figures = new QHBoxLayout;
    // The label is taken by reference to the pointer, so the call fills in the member itself. The
    // equal stretch of 1 shares the width evenly among the figures.
    const auto figure = [&](NexilFigureLabel *&label, const QString &title) {
        auto *cell = new QVBoxLayout;
        label = new NexilFigureLabel(content);
        cell->addWidget(label);
        cell->addWidget(caption(title, content));
        figures->addLayout(cell, 1);
    };
    figure(m_replyTime, QStringLiteral("average reply time"));
    figure(m_received, QStringLiteral("received per day"));
    figure(m_sent, QStringLiteral("sent per day"));
    figure(m_orgRate, QStringLiteral("organized today"));
    figure(m_massMailings, QStringLiteral("mass mailings today"));
    // Zeros stand in until the first signals arrive; the units match those the slots use later,
    // except for the reply time, whose signal brings its own.
    m_replyTime->setFigure(0, QStringLiteral("min"));
    m_received->setFigure(0, QString());
    m_sent->setFigure(0, QString());
    m_orgRate->setFigure(0, QStringLiteral("%"));
    m_massMailings->setFigure(0, QStringLiteral("%"));
    column->addLayout(figures);

    m_filesWrapperView = wrapper(content);
    auto *files = new QVBoxLayout(m_filesWrapperView);
    files->setContentsMargins(0, 0, 0, 0);
    auto *strip = new QScrollArea(m_filesWrapperView);
    strip->setWidgetResizable(true);
    strip->setFrameShape(QFrame::NoFrame);
    // The strip scrolls sideways only.
    strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->viewport()->setAutoFillBackground(false);
    darken(strip->horizontalScrollBar(), QColor(0x3B, 0x3B, 0x3B));
    m_collectionView = new FileCollectionView;
    strip->setWidget(m_collectionView);
    // The scroll area fills what it holds; the strip shows its box through.
    m_collectionView->setAutoFillBackground(false);
    strip->setMinimumHeight(150);
    files->addWidget(strip);
    column->addWidget(m_filesWrapperView);

    m_contactsWrapperView = wrapper(content);
    auto *tiles = new QHBoxLayout(m_contactsWrapperView);
    tiles->setContentsMargins(8, 8, 8, 8);
    // The key of a tile is its rank: feedTiles() gives tile 0 the first contact of the cache, tile
    // 1 the second, and so on.
    for (int i = 0; i < kTileCount; ++i) {
        auto *tile = new ContactThumb(m_setup.tiles, m_contactsWrapperView);
        tiles->addWidget(tile);
        m_contactThumbs.insert(i, tile);
    }
    if (!m_contactsCache.isEmpty())
        feedTiles();
    column->addWidget(m_contactsWrapperView);

    m_alerts = new AlertsViewController(m_setup.neighbours.threadList, m_setup.neighbours.sidebar,
                                        m_setup.neighbours.search, content);
    m_alerts->setMinimumHeight(30);
    column->addWidget(m_alerts);
    m_focus = m_setup.defaults ? new MyFocusTextField(*m_setup.defaults, content)
                               : new MyFocusTextField(content);
    column->addWidget(m_focus);

    // The list keeps a reference to the facade, so it has to die first. The destructor sees to
    // that by deleting the view in its body, while m_facade is still alive.
    m_messageList = new NexilMessageList(*m_facade, m_setup.neighbours, content);
    m_messageList->setDelegate(this);
    m_messageList->setMinimumHeight(420);
    // The only stretch in this column, so spare height goes to the message list.
    column->addWidget(m_messageList, 1);

    m_scrollView->setWidget(content);
}

// With `this` as the receiver or context, the connections end with the controller. Each slot
// simply overwrites what is shown, so the signals may come in any order and more than once.
void NexilViewController::connectFacade()
{
    NexilFacade *facade = m_facade.get();
    connect(facade, &NexilFacade::recentAttachments, this, &NexilViewController::updateRecentFiles);
    connect(facade, &NexilFacade::replyTime, this,
            [this](qint64 value, const QString &unit) { m_replyTime->setFigure(value, unit); });
    connect(facade, &NexilFacade::messagesReceivedPerDay, this,
            [this](qint64 perDay) { m_received->setFigure(perDay, QString()); });
    connect(facade, &NexilFacade::messagesSentPerDay, this,
            [this](qint64 perDay) { m_sent->setFigure(perDay, QString()); });
    connect(facade, &NexilFacade::organisationRateToday, this,
            [this](qint64 percent) { m_orgRate->setFigure(percent, QStringLiteral("%")); });
    connect(facade, &NexilFacade::massMailingPercent, this,
            [this](qint64 percent) { m_massMailings->setFigure(percent, QStringLiteral("%")); });
    connect(facade, &NexilFacade::topContacts, this,
            [this](const QList<ExtStatsService::ContactRanking> &ranking) {
                // The order of the ranking is kept, and it decides which tile a contact gets.
                QList<ContactThumb::Details> contacts;
                for (const ExtStatsService::ContactRanking &contact : ranking)
                    contacts.append(ContactThumb::fromRanking(contact));
                setContactsCache(std::move(contacts));
            });
    connect(facade, &NexilFacade::alertsChanged, this,
            [this](const QList<NexilFacade::Alert> &alerts) { m_alerts->setAlerts(alerts); });
}

bool NexilViewController::eventFilter(QObject *watched, QEvent *event)
{
    // The event is only observed and goes on to the view through the base class.
    if (watched == view() && event->type() == QEvent::Show)
        refreshStats();
    return QObject::eventFilter(watched, event);
}

// The save comes before both requests. The list then asks for its rows and tab counts, and the
// facade for the remaining figures.
void NexilViewController::refreshStats()
{
    m_facade->saveStatisticsContext();
    m_messageList->refresh();
    m_facade->refreshStatistics();
}

// Called by the message list after a move. It leads back into the list's refresh(), which does not
// call the delegate, so there is no loop.
void NexilViewController::refreshNexil()
{
    refreshStats();
}

// The pointers stay owned by m_fileItems and are good only until updateRecentFiles() next replaces
// the items.
QList<FileCollectionViewItem *> NexilViewController::fileItems() const
{
    QList<FileCollectionViewItem *> items;
    for (const auto &item : m_fileItems)
        items.append(item.get());
    return items;
}

void NexilViewController::updateRecentFiles(
    const QList<ExtStatsService::AttachmentInfo> &attachments)
{
    // An unchanged last name leaves the strip and its selection alone. A null name on either side
    // does not count as a match, and an empty list skips the test and clears the strip.
    if (!m_fileItems.empty() && !attachments.isEmpty()) {
        const QString shown = m_fileItems.back()->attachment().name;
        const QString last = attachments.last().name;
        if (!shown.isNull() && !last.isNull() && shown == last)
            return;
    }
    // Hiding takes effect at once, while the deletion below waits for the event loop; otherwise
    // old and new items would show together.
    for (const auto &item : m_fileItems) {
        if (FCVItemView *itemView = item->view())
            itemView->hide();
    }
    // A view may be under the pointer or mid-drag: the items go once this turn is over.
    for (auto &item : m_fileItems)
        item.release()->deleteLater();
    // After release() the vector holds only null pointers, so clearing it deletes nothing.
    m_fileItems.clear();
    for (const ExtStatsService::AttachmentInfo &attachment : attachments) {
        auto item = std::make_unique<FileCollectionViewItem>(m_setup.files, m_collectionView);
        item->setAttachment(attachment);
        m_collectionView->addItemView(item->view());
        item->view()->show();
        m_fileItems.push_back(std::move(item));
    }
}

// `paths` lists every item so that a position in `indexes` fits it. With three items, the second
// dragged and the third selected, three paths go along with the indexes 1 and 2. The dragged item
// counts even when it is not selected.
void NexilViewController::dragFiles(FileCollectionViewItem *item)
{
    QStringList paths;
    QList<int> indexes;
    for (int i = 0; i < int(m_fileItems.size()); ++i) {
        paths.append(m_fileItems[i]->filepath());
        if (m_fileItems[i].get() == item || m_fileItems[i]->isSelected())
            indexes.append(i);
    }
    // A null result means there is nothing to drag.
    if (QMimeData *data =
            RecentFilesDrag::mimeData(paths, indexes, m_setup.files.attachmentsFolder))
        RecentFilesDrag::exec(m_collectionView, data);
}

// The cache is replaced whole; without tiles the contacts just wait in it.
void NexilViewController::setContactsCache(QList<ContactThumb::Details> contacts)
{
    m_contactsCache = std::move(contacts);
    if (!m_contactThumbs.isEmpty())
        feedTiles();
}

void NexilViewController::feedTiles()
{
    for (auto it = m_contactThumbs.cbegin(); it != m_contactThumbs.cend(); ++it) {
        const int index = it.key();
        // Tiles beyond the end of the cache are passed nullopt: with two contacts, tiles 0 and 1
        // get details and the tile with key 2 gets none. A shorter ranking thus reaches every
        // tile.
        it.value()->setDetails(index < m_contactsCache.size()
                                   ? std::optional<ContactThumb::Details>(m_contactsCache[index])
                                   : std::nullopt);
    }
}

} // namespace tarnwick
