/*
 * Finds the stored message that a mail file on disk stands for and shows it in the window. The
 * Message-ID from the file's header is the link: it selects the row in the thread list, then finds
 * the message in the store, whose folder decides what the sidebar opens. A file that can't be read
 * or has no id is passed over silently, while an id the store doesn't know brings up a sheet.
 */
#include "app/MessageFileOpener.h"

#include "app/SidebarPane.h"
#include "app/ThreadListPane.h"
#include "rules/EmailUtilities.h"
#include "store/Account.h"
#include "store/DataStoreService.h"
#include "store/Folder.h"
#include "store/Message.h"

#include <QAbstractButton>
#include <QFile>
#include <QMessageBox>
#include <QUrl>

namespace tarnwick {

namespace {

// The header section is all a message file needs to be recognised by; larger heads are not
// mail.
constexpr qint64 kHeaderLimit = 1024 * 1024;

} // namespace

MessageFileOpener::MessageFileOpener(Places places, QObject *parent)
    : QObject(parent)
    , m_places(std::move(places))
{
}

QString MessageFileOpener::messageIdOfMessage(const QByteArray &message)
{
    // Header fields run until the first empty line; a line starting with white space
    // continues the field before it (RFC 5322 section 2.2.3).
    QByteArray value;
    // True while the field being read is the Message-ID, so that continuation lines are added to
    // it and those of other fields are skipped.
    bool inMessageId = false;
    qsizetype start = 0;
    while (start < message.size()) {
        qsizetype end = message.indexOf('\n', start);
        // The last line may lack its newline.
        if (end < 0)
            end = message.size();
        QByteArray line = message.mid(start, end - start);
        start = end + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            break;
        if (line.front() == ' ' || line.front() == '\t') {
            if (inMessageId)
                value += line;
            continue;
        }
        // The next field ends the value, so the first Message-ID wins and later lines are not
        // looked at.
        if (inMessageId)
            break;
        const qsizetype colon = line.indexOf(':');
        // A line with no field name before a colon means this is not a mail header, and the empty
        // result makes openFile give up.
        if (colon <= 0)
            return {};
        if (line.first(colon).trimmed().compare("message-id", Qt::CaseInsensitive) == 0) {
            inMessageId = true;
            value = line.mid(colon + 1);
        }
    }
    value = value.trimmed();
    const qsizetype open = value.indexOf('<');
    // "<a@b> (note)" gives "a@b". Without the closing bracket the rest is taken, so "<a@b" gives
    // the same; without an opening one the whole value stands.
    if (open >= 0) {
        const qsizetype close = value.indexOf('>', open + 1);
        value = value.mid(open + 1, close < 0 ? -1 : close - open - 1).trimmed();
    }
    return QString::fromUtf8(value);
}

void MessageFileOpener::openFiles(const QStringList &paths)
{
    for (const QString &path : paths)
        openFile(path);
}

void MessageFileOpener::openFile(const QString &path)
{
    const QUrl url(path);
    QFile file(url.isLocalFile() ? url.toLocalFile() : path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QString messageId = messageIdOfMessage(file.read(kHeaderLimit));
    if (messageId.isEmpty())
        return;
    // Comes before the lookup, so the row is asked for even when no context is available or the
    // store has no such message.
    m_places.threadList->selectThreadRowWithMessageId(messageId);
    const auto context = m_places.context ? m_places.context() : nullptr;
    if (!context)
        return;
    const auto found = DataStoreService::resultsForRequestOfEntity(
        Message::entityName(), QStringLiteral("messageId"), messageId, QStringLiteral("LIKE[cd]"),
        context);
    // Of several messages with the same id, the first one found decides the folder.
    Message *message =
        found && !found->isEmpty() ? dynamic_cast<Message *>(found->first()) : nullptr;
    if (!message) {
        showNotFound();
        return;
    }
    Folder *folder = message->folder();
    Account *account = folder ? folder->account() : nullptr;
    if (!folder || !account)
        return;
    SidebarPane &sidebar = *m_places.sidebar;
    // 0 stands for no category, and then the folder is opened by its path and account name.
    const int category = EmailUtilities::categoryForFolderPath(folder->path(), *account);
    if (category != 0)
        sidebar.openCategory(category);
    else
        sidebar.openFolderPath(folder->path(), account->accountName());
}

void MessageFileOpener::showNotFound()
{
    // One sheet serves several misses: three unknown files in one openFiles call show it once.
    if (m_notFound)
        return;
    // A sheet has no title bar of its own: the title leads the text.
    const QString title = tr("Message not found in Tarnwick");
    auto *sheet =
        new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::Ok, m_places.sheetParent);
    sheet->setInformativeText(tr("The message you are trying to open was not found. Please make "
                                 "sure the account for that message is added to Tarnwick."));
    sheet->setObjectName(QStringLiteral("MessageNotFoundSheet"));
    sheet->button(QMessageBox::Ok)->setText(tr("Ok"));
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_notFound = sheet;
    // Returns at once, so openFiles goes on with the next file; the sheet deletes itself when
    // closed.
    sheet->open();
}

} // namespace tarnwick
