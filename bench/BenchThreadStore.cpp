/*
 * Keeps an engine on a store of its own and fills it with synthetic threads for benchmarks. The
 * constructor saves one account with its folders and remembers the Inbox's ID; later batches find
 * the folder again by that ID. Records are inserted through the queued context, inside its
 * performAndWait blocks, and the timed fill then waits for them in the main context and for the
 * save. Attachment files have to be made before threads are added, or the threads get none.
 */
#include "bench/BenchThreadStore.h"

#include "platform/Calendar.h"
#include "rules/CategoryType.h"
#include "store/Account.h"
#include "store/Attachment.h"
#include "store/DataStoreService.h"
#include "store/Folder.h"
#include "store/Message.h"
#include "store/ReviewList.h"
#include "store/Thread.h"
#include "tests/app/EngineSupport.h"
#include "tests/support/Wait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QUrl>

#include <algorithm>

namespace tarnwick::bench {

BenchThreadStore::BenchThreadStore()
    : m_main(m_stack.managedObjectContext())
    , m_engine(test::makeEngine())
{
    m_engine->setManagedObjectContext(m_main);
    m_engine->dataStoreService()->setPrivateWriterContext(m_stack.privateWriterContext());
    m_queued = m_engine->dataStoreService()->queuedManagedObjectContext();
    for (int i = 0; i < 3; ++i)
        m_queued->performAndWait([] {});
    m_queued->performAndWait([this] {
        auto *account = insertRecord<Account>(*m_queued);
        account->setAddress("me@example.test");
        account->setInboxFolderPath("INBOX");
        auto *folder = insertRecord<Folder>(*m_queued);
        folder->setPath("INBOX");
        folder->setCategory(CategoryInbox);
        folder->setAccount(account);
        // Empty places of their own kind: a folder and a list's two sides with no threads.
        auto *receipts = insertRecord<Folder>(*m_queued);
        receipts->setPath("Receipts");
        receipts->setAccount(account);
        for (const char *side : {"Incomplete", "Completed"}) {
            auto *listFolder = insertRecord<Folder>(*m_queued);
            listFolder->setPath(QStringLiteral("Tarnwick/ReviewLists/Projects/%1").arg(side));
            listFolder->setAccount(account);
        }
        insertRecord<ReviewList>(*m_queued)->setListPath(
            QStringLiteral("Tarnwick/ReviewLists/Projects/Incomplete"));
        m_queued->save();
        // Only the ID outlives this block; add() turns it back into a Folder within each of its
        // own blocks.
        m_inbox = folder->objectID();
    });
}

BenchThreadStore::~BenchThreadStore()
{
    test::retireEngine(m_engine);
}

// The order matters: the picture comes first, so a message given one file gets the picture, and
// one given three gets the two text files as well. The list holds file URLs, not contents.
void BenchThreadStore::makeAttachmentFiles(const QString &directory)
{
    QImage picture(400, 300, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const QString photo = QDir(directory).filePath("photo.png");
    picture.save(photo);
    m_files.append(QUrl::fromLocalFile(photo).toString());
    for (const char *name : {"notes.txt", "report.txt"}) {
        const QString path = QDir(directory).filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("Some words of a document.\n");
        m_files.append(QUrl::fromLocalFile(path).toString());
    }
}

// Links up to `count` files starting at `first`, stopping at the end of the list. It inserts into
// the queued context, so it belongs inside one of that context's blocks.
void BenchThreadStore::attach(Message *message, int first, int count)
{
    for (int i = first; i < first + count && i < m_files.size(); ++i) {
        auto *attachment = insertRecord<Attachment>(*m_queued);
        attachment->setName(QUrl(m_files.at(i)).fileName());
        attachment->setFilepath(m_files.at(i));
        message->addAttachmentsObject(attachment);
    }
}

// Saves once per batch: 12,000 threads in batches of 5,000 make blocks of 5,000, 5,000 and 2,000.
// `batch` must be positive, or the loop does not advance.
void BenchThreadStore::add(int count, int batch)
{
    DataStoreService *store = m_engine->dataStoreService();
    for (int done = 0; done < count; done += batch) {
        m_queued->performAndWait([&] {
            auto *folder = dynamic_cast<Folder *>(m_queued->existingObject(m_inbox));
            for (int i = done; i < std::min(count, done + batch); ++i) {
                auto *thread = insertRecord<Thread>(*m_queued);
                auto *message = insertRecord<Message>(*m_queued);
                // The serial continues across calls, so thread and message IDs stay unique over
                // the object's lifetime.
                const int n = ++m_serial;
                thread->setThreadId(QStringLiteral("t%1").arg(n));
                message->setMessageId(QStringLiteral("m%1@bench").arg(n));
                message->setSubject(QStringLiteral("Subject number %1").arg(n));
                message->setPreview(QStringLiteral("A preview of the message text, long "
                                                   "enough to wrap over two lines of a row."));
                message->setFromName(QStringLiteral("Sender %1").arg(n % 500));
                message->setFromAddress(QStringLiteral("s%1@example.test").arg(n % 500));
                // Seconds since the reference date. Unless `newest` is set, message n lies n %
                // 40,000 minutes back: n = 90 is 5,400 seconds old, and n = 40,000 is as new as
                // the moment it is made.
                message->setSenderDate(Message::referenceDate().secsTo(platform::Calendar::now()) -
                                       (newest ? 0.0 : double(n % 40000) * 60.0));
                message->setFolder(folder);
                message->setThread(thread);
                thread->setPrimaryMessage(message);
                // Once files exist, every fourth thread gets one attachment and another fourth
                // gets three; those with odd numbers get none.
                if (!m_files.isEmpty() && n % 4 == 0)
                    attach(message, 0, 1);
                else if (!m_files.isEmpty() && n % 4 == 2)
                    attach(message, 0, 3);
                // Runs last and before the save, so the hook can replace any value set above and
                // its changes are saved with the batch.
                if (shape)
                    shape(message, thread, n);
            }
            store->saveChangesToMoc(m_queued);
        });
    }
}

// Returns the seconds taken by the inserts, their arrival in the main context and the final save
// together.
double BenchThreadStore::fillAndWrite(int threads)
{
    QElapsedTimer clock;
    clock.start();
    add(threads, 5000);
    test::waitUntil(
        [&] {
            // Compares with m_serial, the total over all calls, rather than `threads`, because
            // earlier fills are counted as well. A failed count is treated as not there yet and
            // tried again.
            auto n = m_main->count(platform::FetchRequest("Thread"));
            return n && n.value() >= m_serial;
        },
        std::chrono::minutes(5));
    m_engine->dataStoreService()->saveMainAndWait(std::chrono::minutes(2));
    return clock.elapsed() / 1000.0;
}

} // namespace tarnwick::bench
