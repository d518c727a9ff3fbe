// Header texts as the header pass stores them, against the private Dovecot over a real store:
// raw 8-bit texts in the charsets mailers send them in, and header fields of megabytes.
#include "mail/IMAPService.h"
#include "maillib/mime/HeaderLimits.h"
#include "maillib/net/ImapSession.h"
#include "platform/objectstore/Predicate.h"
#include "store/Message.h"
#include "tests/mail/ServiceStoreTest.h"
#include "tests/maillib/net/NetTestSupport.h"

#include <QDeadlineTimer>

#include <map>

using namespace tarnwick;
using tarnwick::test::waitUntil;

namespace {

constexpr auto kLongWait = std::chrono::seconds(180);

struct StoredHeader {
    QString subject;
    QString fromName;
};

class HeaderTextTest : public test::ServiceStoreTest {
protected:
    void SetUp() override
    {
        startStore(QStringLiteral("headers"));
        if (!account)
            return;
        session = newSession(std::chrono::seconds(120));
    }

    void TearDown() override { stopStore(); }

    // Runs the header pass for a folder (nothing stored yet) and waits for the bodies it
    // starts; the number of new records.
    int getNew(const QString &folder = QStringLiteral("INBOX"))
    {
        struct Outcome {
            int count = -1;
            Status failure;
            bool failed = false;
        };
        auto outcome = std::make_shared<Outcome>();
        service->getNewMessagesSinceUid(
            -1, session, folder, 50, account,
            [outcome](QList<platform::ObjectID> messages) {
                outcome->count = int(messages.size());
            },
            [outcome](Status error) {
                outcome->failed = true;
                outcome->failure = error;
            });
        EXPECT_TRUE(waitUntil([&] { return outcome->count >= 0 || outcome->failed; }, kLongWait));
        EXPECT_FALSE(outcome->failed)
            << (outcome->failure ? outcome->failure->description.toStdString() : "");
        EXPECT_TRUE(waitUntil(
            [&] { return service->currentlyGettingContentsForMessages().isEmpty(); }, kLongWait));
        return outcome->count;
    }

    // A folder's records by Message-ID, as the queued context sees them.
    std::map<QString, StoredHeader> stored(const QString &folder = QStringLiteral("INBOX")) const
    {
        std::map<QString, StoredHeader> found;
        auto queued = store->queuedManagedObjectContext();
        queued->performAndWait([&] {
            using platform::Predicate;
            const auto fetched = queued->fetch(platform::FetchRequest(
                Message::entityName(),
                Predicate::compare(QStringLiteral("folder.path"), Predicate::Op::Equal, folder),
                {}));
            if (!fetched)
                return;
            for (auto *record : fetched.value()) {
                const auto *m = dynamic_cast<const Message *>(record);
                found[m->messageId()] = {m->subject(), m->fromName()};
            }
        });
        return found;
    }
};

struct EightBitCase {
    const char *id;
    QByteArray subject; // as sent, raw
    QByteArray fromName;
    const char *bodyCharset; // the text part's charset parameter; null for none
    const char16_t *expectedSubject;
    const char16_t *expectedName;
};

QByteArray eightBitMessage(const EightBitCase &row)
{
    QByteArray message = "From: \"" + row.fromName + "\" <sender@example.test>\r\n" +
                         "To: user@example.test\r\nSubject: " + row.subject +
                         "\r\nDate: Mon, 7 Dec 2026 10:00:00 +0000\r\nMessage-ID: <" + row.id +
                         "@example.test>\r\nMIME-Version: 1.0\r\n";
    const QByteArray charset =
        row.bodyCharset ? "; charset=" + QByteArray(row.bodyCharset) : QByteArray();
    // The declaring part sits inside an alternative, as the Korean and Turkish mail had it.
    message += "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
               "--alt\r\nContent-Type: text/plain" +
               charset + "\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + row.subject +
               "\r\n--alt\r\nContent-Type: text/html" + charset +
               "\r\nContent-Transfer-Encoding: 8bit\r\n\r\n<p>" + row.subject +
               "</p>\r\n--alt--\r\n";
    return message;
}

} // namespace

TEST_P(HeaderTextTest, RawEightBitTextIsReadInTheCharsetOfTheMessagesText)
{
    if (!account)
        return;
    const EightBitCase rows[] = {
        {"korean", "\xbe\xc8\xb3\xe7\xc7\xcf\xbc\xbc\xbf\xe4 \xc8\xb8\xc0\xc7 \xbe\xc8\xb3\xbb",
         "\xc8\xab\xb1\xe6\xb5\xbf", "ks_c_5601-1987", u"안녕하세요 회의 안내", u"홍길동"},
        {"turkish",
         "[WM] greencard 2004 \xe7"
         "ekili\xfeini ka\xe7\xfdrmay\xfdn",
         "\xde\xfckr\xfc \xd6zt\xfcrk", "windows-1254",
         u"[WM] greencard 2004 çekilişini kaçırmayın", u"Şükrü Öztürk"},
        {"cyrillic",
         "\xf0\xd2\xc9\xd7\xc5\xd4, \xcf\xd4\xde\xa3\xd4 \xda\xc1 \xce\xc5\xc4\xc5\xcc\xc0",
         "\xe9\xd7\xc1\xce \xf0\xc5\xd4\xd2\xcf\xd7", "koi8-r", u"Привет, отчёт за неделю",
         u"Иван Петров"},
        {"japanese",
         "\x89\xef\x8b"
         "c\x82\xcc\x82\xa8\x92m\x82\xe7\x82\xb9",
         "\x8eR\x93"
         "c\x91\xbe\x98Y",
         "Shift_JIS", u"会議のお知らせ", u"山田太郎"},
        {"utf8",
         "Gr\xc3\xbc\xc3\x9f"
         "e \xe2\x80\x94 \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xe2\x9c\x93",
         "Zo\xc3\xab \xc3\x9cnal", "utf-8", u"Grüße — 日本語 ✓", u"Zoë Ünal"},
        // A mailer that encodes some words and leaves others raw.
        {"mixed",
         "=?UTF-8?Q?Yan=C4=B1t:?= \xe7"
         "ekili\xfei",
         "=?UTF-8?Q?=C5=9E=C3=BCkr=C3=BC?= \xd6zt\xfcrk", "windows-1254", u"Yanıt: çekilişi",
         u"Şükrü Öztürk"},
        // Nothing declared at all: the detector's guess, from enough text to guess from.
        {"undeclared",
         "\x89\xef\x8b"
         "c\x82\xcc\x82\xa8\x92m\x82\xe7\x82\xb9\x81"
         "A\x96\xbe\x93\xfa\x82\xcc\x8c\xdf\x91O\x8f\\\x8e\x9e\x82\xa9\x82\xe7\x82\xc5\x82\xb7",
         "\x8eR\x93"
         "c\x91\xbe\x98Y",
         nullptr, u"会議のお知らせ、明日の午前十時からです", u"山田太郎"},
    };
    for (const EightBitCase &row : rows)
        ASSERT_TRUE(servers->deliver(user, eightBitMessage(row))) << row.id;

    EXPECT_EQ(getNew(), int(std::size(rows)));
    const auto records = stored();
    for (const EightBitCase &row : rows) {
        SCOPED_TRACE(row.id);
        const auto found = records.find(QLatin1String(row.id) + QLatin1String("@example.test"));
        ASSERT_NE(found, records.end());
        EXPECT_EQ(found->second.subject, QString::fromUtf16(row.expectedSubject));
        EXPECT_EQ(found->second.fromName, QString::fromUtf16(row.expectedName));
        EXPECT_FALSE(found->second.subject.contains(QLatin1Char('?')));
    }
    // Only the messages whose texts are 8-bit and not UTF-8 cost a question for their
    // structure, all in one.
    EXPECT_EQ(
        test::commandsSent(*session, QStringLiteral("UID FETCH \\S+ \\(UID BODYSTRUCTURE\\)")), 1);
}

TEST_P(HeaderTextTest, AHeaderFieldOfMegabytesIsStoredCutAndMarked)
{
    if (!account)
        return;
    // Folded into lines of ordinary length: the test Dovecot (2.3.19) aborts on an unfolded
    // header line of megabytes when it builds the envelope.
    const auto hugeSubjectMessage = [](const char *id, qsizetype size) {
        QByteArray subject;
        subject.reserve(size + size / 16 + 64);
        // Words of ordinary mail text, with a two-byte character that a careless cut splits.
        static const QByteArray line = QByteArray("caf\xc3\xa9 ").repeated(10) + "\r\n ";
        while (subject.size() < size)
            subject += line;
        return "From: Ann <ann@example.test>\r\nTo: user@example.test\r\nSubject: " + subject +
               "end\r\nDate: Mon, 7 Dec 2026 10:00:00 +0000\r\nMessage-ID: <" + id +
               "@example.test>\r\nMIME-Version: 1.0\r\n"
               "Content-Type: text/plain; charset=utf-8\r\n\r\nThe body of " +
               id + ".\r\n";
    };
    // One to a folder: the test Dovecot aborts when a second message meets the first one's
    // cache record of a megabytes-long Subject.
    const std::pair<const char *, qsizetype> sizes[] = {{"ten", 10 * 1024 * 1024},
                                                        {"fifty", 50 * 1024 * 1024}};
    for (const auto &[id, size] : sizes) {
        SCOPED_TRACE(id);
        const QString folder = servers->folderName({QString::fromLatin1(id)});
        ASSERT_TRUE(servers->createFolder(user, folder));
        ASSERT_TRUE(servers->append(user, folder, hugeSubjectMessage(id, size)).has_value());
        EXPECT_EQ(getNew(folder), 1);
        const auto records = stored(folder);
        ASSERT_EQ(records.size(), 1u);
        const StoredHeader &record = records.begin()->second;
        EXPECT_LE(record.subject.size(), maillib::kMaxHeaderFieldLength);
        EXPECT_GT(record.subject.size(), maillib::kMaxHeaderFieldLength - 64);
        EXPECT_TRUE(record.subject.startsWith(QStringLiteral(u"café café")));
        EXPECT_TRUE(record.subject.endsWith(QChar(maillib::kHeaderCutMark)));
        EXPECT_FALSE(record.subject.contains(QChar(QChar::ReplacementCharacter)));
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, HeaderTextTest, tarnwick::test::allLayouts(),
                         tarnwick::test::layoutName);
