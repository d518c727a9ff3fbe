/*
 * Shows the signed-in user's reading list and keeps its rows in step with the service. The kit
 * does the requests and answers through callbacks, which fill the model; selecting a row loads
 * that message into the web column, and reaching the end asks for more. The same object is the
 * delegate of the kit, whose login reports switch between list and introduction, and of the
 * sign-in sheet it opens. Callbacks may come after a widget is gone, so they hold guarded pointers
 * and test them first.
 */
#include "vantry/ReadingListViewController.h"

#include "vantry/LoginViewController.h"
#include "vantry/VantryKit.h"
#include "vantry/ViewController.h"
#include "widgets/LinkOpener.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace tarnwick {

namespace {

// A QListView whose rows end above a strip left free at the bottom.
class InsetListView final : public QListView {
public:
    using QListView::QListView;
    // The margin shrinks the viewport itself, so the strip stays free at every scroll position,
    // not just at the end.
    void setBottomInset(int inset) { setViewportMargins(0, 0, 0, inset); }
};

// A missing or non-text field reads as empty, so an item without a sender gets one line instead of
// two.
QString rowText(const QJsonObject &item)
{
    const QString subject = item.value(QLatin1String("subject")).toString();
    const QString from = item.value(QLatin1String("fromName")).toString();
    return from.isEmpty() ? subject : subject + QLatin1Char('\n') + from;
}

} // namespace

ReadingListViewController::ReadingListViewController(VantryKit &kit, LinkOpener &links,
                                                     QWidget *parent)
    : QWidget(parent)
    , m_kit(kit)
    , m_links(links)
    , m_model(new QStandardItemModel(this))
{
    setAutoFillBackground(true);
    QPalette colors = palette();
    colors.setColor(QPalette::Window, QColor::fromRgbF(0.91, 0.91, 0.91));
    setPalette(colors);

    m_loginButton = new QPushButton(tr("Login to Vantry"), this);
    m_refreshButton = new QPushButton(tr("Refresh"), this);
    m_accountButton = new QPushButton(tr("Account"), this);
    connect(m_loginButton, &QPushButton::clicked, this, [this] { openLogin(); });
    connect(m_refreshButton, &QPushButton::clicked, this,
            &ReadingListViewController::refreshButtonClicked);
    connect(m_accountButton, &QPushButton::clicked, this,
            &ReadingListViewController::accountButtonClicked);

    auto *table = new InsetListView(this);
    table->setBottomInset(bottomInset);
    m_tableView = table;
    m_tableView->setModel(m_model);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Holds because append() gives each row the same height; rows of differing heights would be
    // laid out wrongly.
    m_tableView->setUniformItemSizes(true);
    m_tableView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_tableView->setTextElideMode(Qt::ElideRight);
    // Wheel events go to the viewport rather than to the view, so the filter has to sit there.
    m_tableView->viewport()->installEventFilter(this);
    connect(m_tableView->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &ReadingListViewController::scrolled);
    // Follows the current row, so arrow keys open messages just as clicks do. The current index
    // turns invalid when the list is emptied, and then nothing is loaded.
    connect(m_tableView->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current) {
                if (current.isValid())
                    shouldSelectRow(current.row());
            });

    m_about =
        new QLabel(tr("Vantry keeps the e-mails you want to read later in one reading list.\n\n"
                      "Log in to see yours here."),
                   this);
    m_about->setTextFormat(Qt::PlainText);
    m_about->setWordWrap(true);
    m_about->setAlignment(Qt::AlignCenter);
    m_about->setMargin(16);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(8, 6, 8, 6);
    buttons->addWidget(m_loginButton);
    buttons->addStretch();
    buttons->addWidget(m_refreshButton);
    buttons->addWidget(m_accountButton);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(buttons);
    layout->addWidget(m_tableView, 1);
    layout->addWidget(m_about, 1);

    // The signed-out look until the first report.
    m_accountButton->hide();
    m_refreshButton->hide();
    m_tableView->hide();
}

ReadingListViewController::~ReadingListViewController()
{
    // Another object may have become the kit's delegate since; only our own entry is taken back.
    if (m_kit.delegate() == this)
        m_kit.setDelegate(nullptr);
    if (m_sheet)
        m_sheet->deleteLater();
}

void ReadingListViewController::viewDidLoad()
{
    // The delegate is set before the login starts, so that a status report it causes finds this
    // view. A failure here shows no message, as no sheet is open to hold one.
    m_kit.setDelegate(this);
    const QPointer<ReadingListViewController> alive(this);
    m_kit.login([this, alive](const Status &error) {
        if (alive && !error)
            reload();
    });
}

QJsonArray ReadingListViewController::items() const
{
    QJsonArray out;
    // Each row keeps its whole JSON value under itemRole, so the list can be given back as it came
    // and not from the row texts.
    for (int row = 0; row < m_model->rowCount(); ++row)
        out.append(m_model->item(row)->data(itemRole).value<QJsonValue>());
    return out;
}

void ReadingListViewController::append(const QJsonArray &items)
{
    for (const QJsonValue value : items) {
        auto *row = new QStandardItem(rowText(value.toObject()));
        row->setData(QVariant::fromValue(value), itemRole);
        // Only the height matters here; the width of 0 leaves the row to the view.
        row->setSizeHint(QSize(0, rowHeight));
        m_model->appendRow(row);
    }
}

// A reply with items adds them below the rows already there, so a caller that wants a fresh list
// empties the model first, as refreshButtonClicked() does. A reply without items empties it.
void ReadingListViewController::reload()
{
    const QPointer<ReadingListViewController> alive(this);
    m_kit.reloadReadingList([this, alive](const std::optional<QJsonArray> &items, const Status &) {
        if (!alive)
            return;
        if (items)
            append(*items);
        else
            m_model->removeRows(0, m_model->rowCount());
    });
}

void ReadingListViewController::loadMore()
{
    const QPointer<ReadingListViewController> alive(this);
    m_kit.loadMoreInReadingList(
        [this, alive](const std::optional<QJsonArray> &items, const Status &) {
            // Unlike in reload(), a failed request keeps the rows already shown.
            if (alive && items)
                append(*items);
        });
}

void ReadingListViewController::scrolled()
{
    QScrollBar *bar = m_tableView->verticalScrollBar();
    // The bar's value can also change while the list is hidden or being emptied; those changes
    // must not ask for more.
    if (m_tableView->isVisible() && m_model->rowCount() > 0 && bar->value() >= bar->maximum())
        loadMore();
}

bool ReadingListViewController::eventFilter(QObject *watched, QEvent *event)
{
    // At the end the scroll bar no longer moves: pulling further down still asks for more.
    if (watched == m_tableView->viewport() && event->type() == QEvent::Wheel &&
        static_cast<QWheelEvent *>(event)->angleDelta().y() < 0) {
        QScrollBar *bar = m_tableView->verticalScrollBar();
        // The event is seen before the view scrolls. A turn that only now reaches the end is left
        // to scrolled(), while one made at the end, or in a list too short to scroll, asks here.
        if (bar->value() >= bar->maximum() && m_model->rowCount() > 0)
            loadMore();
    }
    // The event is passed on, so the list still scrolls as usual.
    return QWidget::eventFilter(watched, event);
}

// Every path returns true: the row may be selected even when there is nothing to load for it.
bool ReadingListViewController::shouldSelectRow(int row)
{
    if (!m_webColumn || row < 0 || row >= m_model->rowCount())
        return true;
    const QJsonValue data = m_model->item(row)->data(itemRole).value<QJsonValue>();
    if (!data.isObject())
        return true;
    const QJsonObject item = data.toObject();
    // The guarded pointer is copied, so a late reply goes to the column that was set at selection,
    // or nowhere if that is gone. The callback does not use this view and so need not guard it.
    const QPointer<ViewController> column = m_webColumn;
    m_kit.loadMessage(
        item, [column, item](const std::optional<QJsonObject> &reply, const Status &) {
            if (!column || !reply)
                return;
            const QJsonValue html = reply->value(QLatin1String("htmlContent"));
            if (!html.isString())
                return;
            column->showHtml(html.toString());
            const QJsonValue subscription = item.value(QLatin1String("subscriptionUrl"));
            // The link comes from the list item and the info from the reply; they are handed over
            // together or not at all.
            if (subscription.isString()) {
                column->setInfo(*reply);
                column->setSubscriptionUrl(subscription.toString());
            }
        });
    return true;
}

LoginViewController *ReadingListViewController::openLogin()
{
    // One button serves both states. Pressed while signed in, it logs out and reloads first, then
    // opens the sheet for the next sign-in.
    if (m_kit.isLoggedIn()) {
        m_kit.logout();
        reload();
    }
    // A sheet still there from before is dropped, so this view keeps track of one at a time.
    if (m_sheet)
        m_sheet->deleteLater();
    m_sheet = new LoginViewController(m_kit.siteUrl(QStringLiteral("/signup")), m_links, this);
    m_sheet->setDelegate(this);
    m_sheet->open();
    return m_sheet;
}

void ReadingListViewController::accountButtonClicked()
{
    if (const auto home = m_kit.siteUrl(QStringLiteral("/home")))
        m_links.openUrl(*home);
}

void ReadingListViewController::refreshButtonClicked()
{
    m_model->removeRows(0, m_model->rowCount());
    reload();
}

void ReadingListViewController::login(LoginViewController *sheet, const QString &email,
                                      const QString &password)
{
    // The kit's login() takes no credentials, so they must be stored in it before the call.
    m_kit.setEmail(email);
    m_kit.setPassword(password);
    const QPointer<ReadingListViewController> alive(this);
    const QPointer<LoginViewController> guardedSheet(sheet);
    m_kit.login([this, alive, guardedSheet](const Status &error) {
        if (!alive)
            return;
        if (error) {
            // The user may have closed the sheet while the answer was on its way; then the error
            // has nowhere to go and is dropped.
            if (guardedSheet)
                guardedSheet->textLabel()->setText(error->description);
            return;
        }
        reload();
        if (guardedSheet)
            closeLogin(guardedSheet);
    });
}

void ReadingListViewController::closeLogin(LoginViewController *sheet)
{
    // The sheet is ended with done() because its reject() only calls the delegate, which has just
    // been taken away, and would leave it open. Deletion is put off, since this can run inside a
    // click handler of the sheet itself.
    sheet->setDelegate(nullptr);
    sheet->done(QDialog::Rejected);
    sheet->deleteLater();
}

void ReadingListViewController::loggedInStatusChanged(bool loggedIn)
{
    // The list and the introduction share one place in the layout, so exactly one of the two is
    // switched on.
    m_loginButton->setText(loggedIn ? tr("Log out") : tr("Login to Vantry"));
    m_accountButton->setVisible(loggedIn);
    m_refreshButton->setVisible(loggedIn);
    m_about->setVisible(!loggedIn);
    m_tableView->setVisible(loggedIn);
}

} // namespace tarnwick
