// Saving fetched mail through the queued context into the store file: 5,000 parsed messages
// with bodies, contacts, threads and attachment files, in header batches of 50 as the folder
// sync delivers them, each batch followed by the contents of its messages and a save of the
// queued context; the file is written once at the end. Parsing is done before timing.
#include "maillib/mime/MessageParser.h"
#include "platform/ApplicationFiles.h"
#include "store/Account.h"
#include "store/DataStoreService.h"
#include "store/MessageSaver.h"
#include "store/StoreStack.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <vector>

using namespace tarnwick;

namespace {

// These sizes give 100 batches, and with 400 contacts the senders repeat: message 400 comes from
// the same person as message 0.
constexpr int kMessages = 5000;
constexpr int kBatch = 50;
constexpr int kContacts = 400;

// The index is the message's identity throughout: it makes the Message-ID here, and main() derives
// the UID from it as i + 1.
QByteArray rawMessage(int i)
{
    const QByteArray id = "m" + QByteArray::number(i) + "@bench.example";
    // Stays empty for messages that answer nothing. The header line carries its own CRLF, so an
    // empty value leaves no blank line, which would end the headers early. As an example of the
    // fan-in, messages 7, 10 and 13 all refer to message 4.
    QByteArray refs;
    // Every third message answers an earlier one, so threads grow and get adopted.
    if (i % 3 == 1 && i > 3)
        refs = "References: <m" + QByteArray::number(i - 3 - (i % 7)) + "@bench.example>\r\n";
    const QByteArray from = "person" + QByteArray::number(i % kContacts) + "@bench.example";
    // 7 and 13 share no factor with 400, so the To and Cc contacts also run through all 400
    // people, in other orders than the senders: message 1 is from person1, to person7, with
    // person13 in copy.
    const QByteArray to = "person" + QByteArray::number((i * 7) % kContacts) + "@bench.example";
    // The minute runs from 10 to 59, so it needs no zero padding and differs for each message
    // within a batch of 50.
    QByteArray head = "From: Person " + QByteArray::number(i % kContacts) + " <" + from +
                      ">\r\nTo: Me <me@bench.example>, " + to + "\r\nCc: person" +
                      QByteArray::number((i * 13) % kContacts) +
                      "@bench.example\r\nSubject: Report number " + QByteArray::number(i) +
                      "\r\nDate: Mon, 2 Mar 2026 10:" + QByteArray::number(10 + i % 50) +
                      ":00 +0000\r\nMessage-ID: <" + id + ">\r\n" + refs + "MIME-Version: 1.0\r\n";
    const QByteArray text = "Hello,\r\n\r\nThe figures for week " + QByteArray::number(i) +
                            " are in, see https://bench.example/r/" + QByteArray::number(i) +
                            " for details.\r\n\r\nOn Sun, Person wrote:\r\n> earlier text\r\n";
    // Indexes divisible by four go on to the multipart form, which makes 1,250 messages with an
    // attachment.
    if (i % 4 != 0)
        return head + "Content-Type: text/plain; charset=utf-8\r\n\r\n" + text;
    return head +
           "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n\r\n" +
           text +
           "--b\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\n"
           "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" +
           QByteArray(8192, 'x').toBase64() + "\r\n--b--\r\n";
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    // Must come before the store is opened, so that it is created in the throwaway directory.
    qputenv("XDG_DATA_HOME", home.path().toUtf8());

    // The parsers are kept for the whole run, because the timed loop takes both headers and
    // contents from them; the message at index i is found again as UID - 1.
    std::vector<std::unique_ptr<maillib::MessageParser>> parsed;
    parsed.reserve(kMessages);
    for (int i = 0; i < kMessages; ++i)
        parsed.push_back(std::make_unique<maillib::MessageParser>(
            rawMessage(i), maillib::MessageParser::Use::Store));

    StoreStack stack;
    auto main = stack.managedObjectContext();
    if (!main) {
        std::printf("the store could not be opened\n");
        return 1;
    }
    DataStoreService service;
    // The start-up contact statistics are not part of saving.
    service.setContactStatisticsDelay(std::chrono::hours(1));
    service.setManagedObjectContext(main);
    service.setPrivateWriterContext(stack.privateWriterContext());
    auto queued = service.queuedManagedObjectContext();

    // Filled in on the queued context and used only inside its blocks. It has no save of its own
    // here: the first batch's save follows it.
    Account *account = nullptr;
    queued->performAndWait([&] {
        account = insertRecord<Account>(*queued);
        account->setAddress(QStringLiteral("me@bench.example"));
        account->setNamespaceDelimiter(QStringLiteral("/"));
        account->setInboxFolderPath(QStringLiteral("INBOX"));
    });

    QElapsedTimer timer;
    timer.start();
    for (int first = 0; first < kMessages; first += kBatch) {
        QList<maillib::MessageHeader> headers;
        for (int i = first; i < first + kBatch && i < kMessages; ++i) {
            // A copy, so that the UID, which a server would assign, can be filled in.
            maillib::MessageHeader header = parsed[i]->header();
            header.uid = quint32(i + 1);
            headers.append(header);
        }
        // Headers go in before contents, which are then matched to them by UID, folder and
        // account.
        queued->performAndWait([&] {
            service.saveMessages(headers, QStringLiteral("INBOX"), account, queued);
            for (const maillib::MessageHeader &header : headers)
                service.saveMessageContents(*parsed[header.uid - 1], header.uid,
                                            QStringLiteral("INBOX"), account, queued);
        });
        service.saveChanges();
    }
    // Taken before the wait below, so the first rate leaves out any part of the save chain still
    // under way.
    const qint64 savedMs = timer.elapsed();
    // Everything reaches the main context, then the file.
    const quint64 saves = quint64((kMessages + kBatch - 1) / kBatch);
    // One mark is expected for each batch's saveChanges(), 100 here. Events are served meanwhile
    // so that work queued to the main thread can run.
    while (service.writeMarkCount() < saves)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // A set status means failure, hence the test when the result is printed.
    const Status written = service.saveMainAndWait(std::chrono::minutes(5));
    const qint64 totalMs = timer.elapsed();

    qint64 messages = 0;
    qint64 attachments = 0;
    qint64 threads = 0;
    main->performAndWait([&] {
        messages = main->count(platform::FetchRequest(QStringLiteral("Message"))).value();
        attachments = main->count(platform::FetchRequest(QStringLiteral("Attachment"))).value();
        threads = main->count(platform::FetchRequest(QStringLiteral("Thread"))).value();
    });
    std::printf("saved %lld messages (%lld threads, %lld attachment files) %s\n", messages, threads,
                attachments, written ? "-- FILE WRITE FAILED" : "");
    // Messages times 1,000 over milliseconds: 2,500 ms would print 2,000 messages/s, and the goal
    // is met up to 5,000 ms.
    std::printf("%-52s %10.0f messages/s  (goal 1,000/s)\n",
                "headers + contents into the queued context:", kMessages * 1000.0 / savedMs);
    std::printf("%-52s %10.0f messages/s  (goal 1,000/s)\n",
                "including the save chain and the file:", kMessages * 1000.0 / totalMs);
    return 0;
}
