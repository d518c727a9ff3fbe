// The duties of ThreadTableViewController around its rows: whether the store may be written
// now, refreshing what is shown and the sync texts, the server search, the loading overlay
// and blank state, and the files and data of dragged threads.

#include "app/ReaderPane.h"
#include "app/ThreadDragData.h"
#include "platform/Calendar.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "rules/CategoryType.h"
#include "rules/EmailUtilities.h"
#include "store/Account.h"
#include "store/DataStoreService.h"
#include "store/Message.h"
#include "store/MessageBody.h"
#include "store/Thread.h"
#include "sync/TarnwickService.h"
#include "threadlist/ActionBar.h"
#include "threadlist/CheckCircle.h"
#include "threadlist/ThreadCellView.h"
#include "threadlist/ThreadListModel.h"
#include "threadlist/ThreadListPopovers.h"
#include "threadlist/ThreadTableView.h"
#include "threadlist/ThreadTableViewController.h"
#include "widgets/OverlayView.h"
#include "widgets/TWButton.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

namespace tarnwick {

// ---- Saving ------------------------------------------------------------------------------------

bool ThreadTableViewController::isGoodTimeToSave()
{
    // Three things put a save off: array controllers still loading, a scroll under way, and the
    // pointer resting on a row's check circle. An open popover, tested last, does the same.
    if (m_waitingCount > 0 || isScrolling() || isHoveringCheckCircle())
        return false;
    return !m_popovers->popoverCurrentlyShown();
}

// Asks each visible row's cell whether the pointer is over its circle, and stops at the first that
// says yes.
bool ThreadTableViewController::isHoveringCheckCircle()
{
    if (m_model->rowCount() == 0)
        return false;
    const auto [first, last] = visibleRows();
    // The row count is tested beside the visible range, so a range that reaches past the last row
    // asks for no cell beyond the model. A row without a cell is passed over.
    for (int row = first; row <= last && row < m_model->rowCount(); ++row) {
        ThreadCellView *cell = threadCellAtRow(row, true);
        if (cell && cell->circle().mouseOver())
            return true;
    }
    return false;
}

// ---- Refresh and sync texts ----------------------------------------------------------------

void ThreadTableViewController::refresh()
{
    // The filters are tried from wide to narrow: the inbox syncs all accounts, another non-zero
    // category syncs just that category, and only with category 0 does the folder decide, with or
    // without an account.
    if (!m_engine)
        return;
    if (m_filterCategory == CategoryInbox) {
        m_engine->syncAllAccounts();
    } else if (m_filterCategory != 0) {
        m_engine->syncCategory(int(m_filterCategory), true);
    } else if (!m_filterFolder.isEmpty() && !m_filterAccount.isEmpty()) {
        // The filter holds the account as an address, while the engine wants the Account object,
        // so it is looked up first. When the lookup finds none, no sync starts.
        const auto accounts = DataStoreService::resultsForRequestOfEntity(
            Account::entityName(), QStringLiteral("address"), m_filterAccount, {}, m_context);
        if (accounts && !accounts->isEmpty())
            if (auto *account = dynamic_cast<Account *>(accounts->first()))
                m_engine->syncFolderAtPath(m_filterFolder, account, true);
    } else if (!m_filterFolder.isEmpty()) {
        m_engine->syncFolderAtPath(m_filterFolder, true);
    }
}

bool ThreadTableViewController::isShowingCategory(int category, const QString &folder,
                                                  const QString &account) const
{
    // Both sides go through keyForCategory(), so two descriptions count as the same list exactly
    // when their keys are equal.
    return EmailUtilities::keyForCategory(int(m_filterCategory), m_filterFolder, m_filterAccount) ==
           EmailUtilities::keyForCategory(category, folder, account);
}

void ThreadTableViewController::willGetNewMessages(const CategoryReport &report)
{
    // Reports arrive for other lists too; only the one on screen may change the title and the
    // bottom bar.
    if (!isShowingCategory(report.category, report.folder, report.account))
        return;
    setTitleBarTitle(QStringLiteral("%1 (syncing...)").arg(m_titleTextField->text()));
    if (m_bottomBar) {
        m_bottomBar->refreshButton()->showProgressIndicator();
        m_bottomBar->syncTextField()->setText(QStringLiteral("Syncing..."));
    }
}

void ThreadTableViewController::didGetNewMessages(const CategoryReport &report)
{
    if (!isShowingCategory(report.category, report.folder, report.account))
        return;
    setSyncedTexts(report.category, report.folder, report.account);
}

void ThreadTableViewController::didCancelOperations()
{
    // A cancel carries no report, so the texts are set for the list now shown.
    setSyncedTexts(int(m_filterCategory), m_filterFolder, m_filterAccount);
}

void ThreadTableViewController::setSyncedTexts(int category, const QString &folder,
                                               const QString &account)
{
    // The button goes idle before the engine and the date are looked at, so its progress indicator
    // also stops when there is no engine or no last sync time.
    if (m_bottomBar)
        m_bottomBar->refreshButton()->hideProgressIndicatorWithTitle(
            m_bottomBar->refreshButton()->idleTitle());
    if (!m_engine)
        return;
    const std::optional<QDateTime> last =
        m_engine->dateLastUpdatedCategory(category, folder, account);
    if (!last)
        return;
    // The user's own way of writing a time of day with its AM/PM text.
    const QString time = QLocale().toString(last->toLocalTime().time(), QStringLiteral("h:mm AP"));
    // With the title "Inbox" and a sync at 15:07 local time, an English locale gives "Inbox
    // (synced at 3:07 PM)".
    setTitleBarTitle(QStringLiteral("%1 (synced at %2)").arg(m_titleTextField->text(), time));
    if (m_bottomBar)
        m_bottomBar->syncTextField()->setText(QStringLiteral("Last synced %1").arg(time));
}

// ---- Server search -------------------------------------------------------------------------

bool ThreadTableViewController::hasSearchedServerFor(const QString &query) const
{
    // Letter case counts: after a search for "Invoice", a search for "invoice" still goes to the
    // server.
    return m_hasSearchedServerFor.contains(query, Qt::CaseSensitive);
}

void ThreadTableViewController::searchServerFor(const QString &query)
{
    // The query is noted only once an engine is there to take it, so one typed without an engine
    // can still be sent later.
    if (hasSearchedServerFor(query) || !m_engine)
        return;
    m_hasSearchedServerFor << query;
    // The query goes to the coordinator as data; it never becomes part of a command text here.
    m_engine->searchServerForRawString(query);
    QPointer<ThreadTableViewController> self(this);
    // The search hands nothing back here. The list is built again after two seconds, to take in
    // what has reached the store by then.
    QTimer::singleShot(2000, this, [self] {
        if (self)
            self->generateData();
    });
}

// ---- Loading overlay and blank state ---------------------------------------------------------

bool ThreadTableViewController::incrementWaitingForArrayControllersCount(int delta)
{
    // Callers add when a load starts and subtract when it ends; the result says whether any is
    // still open. Two loads bring the count to 2, the first to end leaves 1 and the overlay stays,
    // the second leaves 0 and hides it.
    m_waitingCount += delta;
    if (m_waitingCount > 0) {
        showOverlay();
        return true;
    }
    hideOverlay();
    return false;
}

void ThreadTableViewController::showOverlay()
{
    // The overlay is made on first need and then kept; later calls only fit it to the table's
    // present geometry, raise it and show it.
    if (!m_overlayView) {
        if (m_bottomBar)
            m_bottomBar->showTopBorder(false);
        m_overlayView = new OverlayView(m_tableView->geometry(), m_pane);
    }
    m_overlayView->setGeometry(m_tableView->geometry());
    m_overlayView->raise();
    m_overlayView->show();
    // Loading that never ends still gives the rows back after a while; earlier timers stay.
    QPointer<ThreadTableViewController> self(this);
    // The timer hides the overlay but leaves m_waitingCount alone, so isGoodTimeToSave() goes on
    // refusing until the loads are counted down.
    QTimer::singleShot(7000, this, [self] {
        if (self)
            self->hideOverlay();
    });
}

void ThreadTableViewController::hideOverlay()
{
    if (m_overlayView)
        m_overlayView->hide();
    // The blank state is brought up to date on each hide, even when no overlay was ever made,
    // because the rows may have come or gone during the load.
    updateBlankState();
}

// ---- Keyboard
// ------------------------------------------------------------------------------------

void ThreadTableViewController::tableFocusChanged(bool focused)
{
    // Keys go to the list now, so the attachment preview they stepped through goes away.
    if (focused)
        m_reader->closeFilePreview();
    // The action bar's shortcuts follow the focus both ways, so they are off while keys go
    // elsewhere.
    if (ActionBar *bar = actionBar())
        bar->setShortcutsActive(focused);
}

// ---- Dragged threads ---------------------------------------------------------------------------

QString ThreadTableViewController::sanitizeFileNameString(const QString &name)
{
    // Each reserved character becomes one underscore, so the length stays the same: "Re: a/b"
    // turns into "Re_ a_b".
    QString out = name;
    for (QChar &c : out) {
        switch (c.unicode()) {
        case '/':
        case '\\':
        case '?':
        case '%':
        case '*':
        case '|':
        case '"':
        case '<':
        case '>':
        case ':':
            c = u'_';
            break;
        default:
            break;
        }
    }
    return out;
}

QString ThreadTableViewController::dragFilesFolder()
{
    // The process id gives each running program a folder of its own. Later drags in the same run
    // find it there and use it again, so files of earlier drags may still be in it.
    const QString path = QDir::tempPath() + QStringLiteral("/tarnwick-drag-") +
                         QString::number(QCoreApplication::applicationPid());
    QDir().mkpath(path);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

namespace {

// The subject as the stem of a file name that stays in our folder and means nothing to a
// shell: the ten reserved characters, control characters and leading dots go.
QString fileStem(const QString &subject)
{
    QString stem;
    stem.reserve(subject.size());
    for (QChar c : ThreadTableViewController::sanitizeFileNameString(subject)) {
        // The line and paragraph separators have Unicode categories of their own, so the control
        // test alone would let them through.
        if (c.category() != QChar::Other_Control && c != QChar::LineSeparator &&
            c != QChar::ParagraphSeparator)
            stem += c;
    }
    // Dots and white space are counted off together, so a dot behind a space goes as well: "
    // ..Plan" becomes "Plan". A subject of "..." leaves nothing and becomes "message".
    qsizetype dots = 0;
    while (dots < stem.size() && (stem[dots] == u'.' || stem[dots].isSpace()))
        ++dots;
    stem.remove(0, dots);
    return stem.isEmpty() ? QStringLiteral("message") : stem;
}

// The stem cut so that, with the ending, the name's UTF-8 fits in 255 bytes; never inside a
// character.
QString fitName(const QString &stem, const QString &ending)
{
    // The limit is in bytes, not characters. The ending ".eml" leaves 251 bytes for the stem,
    // "-12.eml" leaves 248.
    const qsizetype room = 255 - ending.toUtf8().size();
    QString cut = stem;
    while (cut.toUtf8().size() > room) {
        qsizetype drop = 1;
        // A character outside the basic plane takes two QChars. Both go at once, since half a pair
        // is not valid text.
        if (cut.size() >= 2 && cut.at(cut.size() - 1).isLowSurrogate())
            drop = 2;
        cut.chop(drop);
    }
    return cut + ending;
}

} // namespace

// Builds what a drag carries: the row IDs of the threads in the program's own format and, for
// messages whose source is stored, .eml files written now and listed as URLs. The new object
// belongs to the caller.
QMimeData *ThreadTableViewController::mimeDataForRows(const QList<int> &rows)
{
    QList<int> sorted = rows;
    // A selection may come in any order; sorting makes the IDs and file numbers follow the list
    // from top to bottom.
    std::sort(sorted.begin(), sorted.end());
    QList<qint64> ids;
    QList<QUrl> files;
    const QString folder = dragFilesFolder();
    // Numbered across the whole drag; a name already taken is skipped, never replaced.
    int number = 0;
    for (int row : sorted) {
        Thread *thread = threadAtRow(row);
        if (!thread)
            continue;
        // The ID is added before the messages are looked at, so a thread without any stored source
        // can still be dragged inside the program.
        ids << thread->objectID().rowID();
        for (Message *message : thread->messagesSortedAscending(true)) {
            MessageBody *body = message->messageBody();
            const QString source = body ? body->original() : QString();
            if (source.isEmpty())
                continue;
            const QString stem = fileStem(message->subject());
            // The number rises with each attempt, not with each file. If "Plan.eml" is left from
            // an earlier drag, this one writes "Plan-2.eml", and a following message "Lunch"
            // becomes "Lunch-3.eml". After 10000 failed attempts the message is left out and the
            // drag goes on.
            for (int attempt = 0; attempt < 10000; ++attempt) {
                ++number;
                const QString ending =
                    number == 1 ? QStringLiteral(".eml") : QStringLiteral("-%1.eml").arg(number);
                QFile file(folder + u'/' + fitName(stem, ending));
                // NewOnly makes the open fail when the name exists, so testing for the name and
                // taking it are a single step.
                if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
                    continue;
                file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
                const QByteArray bytes = source.toUtf8();
                // Only a file written in full is offered. After a short write the remains are
                // removed, and the message is not tried again under another name.
                if (file.write(bytes) == bytes.size()) {
                    file.close();
                    files << QUrl::fromLocalFile(file.fileName());
                } else {
                    file.remove();
                }
                break;
            }
        }
    }
    auto *data = new QMimeData;
    data->setData(ThreadDragData::mimeType(), ThreadDragData::encode(ids));
    // Without files no URL list is set, so other programs are not offered an empty one.
    if (!files.isEmpty())
        data->setUrls(files);
    return data;
}

} // namespace tarnwick
