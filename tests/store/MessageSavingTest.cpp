/*
 * Checks what saving leaves in the store. A batch of headers becomes message records with folder,
 * thread, contacts and a body that has no contents yet; saveMessageContents then finds a record by
 * UID and folder and fills in its body and preview. Contents for a UID without a record give null,
 * so the headers have to be saved first. Records are read and changed inside onQueued blocks,
 * because they belong to the queued context.
 */
#include "SavingFixture.h"
#include "store/Contact.h"
#include "store/MessageBody.h"

namespace tarnwick {
namespace {

using maillib::Address;
using maillib::MessageHeader;

class MessageSavingTest : public test::SavingTest {};

TEST_F(MessageSavingTest, HeadersBecomeRecordsHighestUidFirstAndOnlyOnce)
{
    // Given out of order on purpose. 3000000000 is above 2147483647, so as a signed 32-bit number
    // it would turn negative and sort last instead of first.
    QList<MessageHeader> headers{test::header(5, "m5@x"), test::header(3000000000u, "big@x"),
                                 test::header(7, "m7@x")};
    SavedMessages saved = saveHeaders(headers);
    ASSERT_EQ(saved.savedHeaders.size(), 3);
    EXPECT_EQ(saved.savedHeaders[0].uid, 3000000000u);
    EXPECT_EQ(saved.savedHeaders[1].uid, 7u);
    EXPECT_EQ(saved.savedHeaders[2].uid, 5u);
    onQueued([&] {
        // savedMessages follows the same order as savedHeaders, so index 0 is the big UID in both.
        ASSERT_EQ(saved.savedMessages.size(), 3);
        EXPECT_EQ(saved.savedMessages[0]->uid(), 3000000000u);
        EXPECT_EQ(saved.savedMessages[0]->folder()->path(), QStringLiteral("INBOX"));
        EXPECT_TRUE(saved.savedMessages[0]->messageBody());
    });

    // Stored already, the big UID included: nothing new.
    saved = saveHeaders(headers);
    EXPECT_TRUE(saved.savedHeaders.isEmpty());
    EXPECT_TRUE(saved.savedMessages.isEmpty());

    // A record on its way to another folder does not count as stored.
    onQueued([&] {
        Message *moving = messageWithId("m7@x");
        ASSERT_TRUE(moving);
        // With this mark set the header for UID 7 is saved again as a further record, even though
        // the folder already holds one with the same UID and message ID.
        moving->setMoved(QStringLiteral("YES"));
    });
    saved = saveHeaders({test::header(7, "m7@x")});
    EXPECT_EQ(saved.savedMessages.size(), 1);
}

TEST_F(MessageSavingTest, HeaderFieldsContactsAndDates)
{
    MessageHeader h = test::header(1, "fields@x");
    h.from = {QStringLiteral("Ann@Example.com"), QStringLiteral("  Ann Lee  ")};
    h.subject = QStringLiteral("  Hello\n");
    h.to = {{QStringLiteral("bob@example.com"), QStringLiteral("Bob")},
            {QStringLiteral("carl@example.com"), QString()}};
    // The same address as in To but in capitals and without a name, to see whether both lead to
    // one contact.
    h.cc = {{QStringLiteral("BOB@example.com"), QString()}};
    h.inReplyTo = {QStringLiteral("first@x"), QStringLiteral("second@x")};
    h.flags = maillib::MessageFlagSeen;
    MessageHeader future = test::header(2, "future@x", QDateTime::currentDateTimeUtc().addDays(1));
    MessageHeader undated = test::header(3, "undated@x", QDateTime());
    undated.to.clear();

    // The clock is read before the save and brought to the scale of senderDate, in seconds. One
    // second is taken off so that rounding cannot put a saved date before it.
    const double before = double(QDateTime::currentMSecsSinceEpoch() - 978307200000LL) / 1000.0 - 1;
    saveHeaders({h, future, undated});
    onQueued([&] {
        Message *m = messageWithId("fields@x");
        ASSERT_TRUE(m);
        EXPECT_EQ(m->fromName(), QStringLiteral("Ann Lee"));
        // The message keeps the address as written and trims the name, while the contact has the
        // address in lower case and the name untrimmed.
        EXPECT_EQ(m->fromAddress(), QStringLiteral("Ann@Example.com"));
        EXPECT_EQ(m->subject(), QStringLiteral("Hello"));
        // Each recipient is followed by a comma, the last one included, and one without a name is
        // written as the bare address.
        EXPECT_EQ(m->allTo(), QStringLiteral("Bob <bob@example.com>,carl@example.com,"));
        EXPECT_EQ(m->allCc(), QStringLiteral("BOB@example.com,"));
        // Two IDs were given; only the first is kept.
        EXPECT_EQ(m->inReplyToMessageId(), QStringLiteral("first@x"));
        EXPECT_FALSE(m->isUnread());
        EXPECT_FALSE(m->sent());
        EXPECT_EQ(m->senderDate(), m->senderDateSpecial());
        ASSERT_TRUE(m->fromContact());
        EXPECT_EQ(m->fromContact()->email(), QStringLiteral("ann@example.com"));
        EXPECT_EQ(m->fromContact()->name(), QStringLiteral("  Ann Lee  "));
        // One contact for bob, through To and Cc.
        ASSERT_EQ(m->cc().size(), 1);
        EXPECT_TRUE(m->to().contains(m->cc().first()));
        // The Cc entry has no name and must not wipe the one that came with To.
        EXPECT_EQ(m->cc().first()->name(), QStringLiteral("Bob"));

        for (const char *id : {"future@x", "undated@x"}) {
            Message *late = messageWithId(id);
            ASSERT_TRUE(late);
            // A date in the future and a missing date are both replaced by the time of saving. The
            // first was a day ahead, 86400 seconds, so it would fall far outside this window of
            // 120 if it were kept.
            EXPECT_GE(late->senderDate(), before) << id;
            EXPECT_LE(late->senderDate(), before + 120) << id;
            EXPECT_TRUE(late->isUnread());
        }
        // Without recipients the text is empty, with no stray comma.
        EXPECT_EQ(messageWithId("undated@x")->allTo(), QString(""));
    });

    // Saved into the Sent folder: sent by the user, same thread as the Inbox copy.
    saveHeaders({h}, QStringLiteral("Sent"));
    onQueued([&] {
        // The Inbox copy does not make this header count as stored, since the check goes by
        // folder. Both records share a message ID, so the lookup has to name the folder.
        Message *sentCopy = messageWithId("fields@x", QStringLiteral("Sent"));
        ASSERT_TRUE(sentCopy);
        EXPECT_TRUE(sentCopy->sent());
        EXPECT_EQ(sentCopy->thread(), messageWithId("fields@x")->thread());
    });
}

TEST_F(MessageSavingTest, AContactKeepsTheFirstNameItIsGivenUntilItSendsWithAnother)
{
    // Each case is one batch naming one address in its headers, saved highest UID first.
    struct Named {
        bool sender;
        const char *name;
    };
    // Headers are listed in the order they take effect. In the fourth case "Cy" comes from a
    // recipient, the sender without a name clears it, and the next recipient fills the gap with
    // "Cyrus". In the third the sender replaces "Cy", and the recipient after it can no longer
    // change the name.
    const struct {
        const char *email;
        QList<Named> headers;
        const char *name;
    } cases[] = {
        {"one@example.com", {{false, "Cy"}, {false, "Cyrus"}}, "Cy"},
        {"two@example.com", {{false, ""}, {false, "Cy"}}, "Cy"},
        {"three@example.com", {{false, "Cy"}, {true, "Cyrus"}, {false, "Cy"}}, "Cyrus"},
        {"four@example.com", {{false, "Cy"}, {true, ""}, {false, "Cyrus"}}, "Cyrus"},
        {"five@example.com", {{true, "Cy"}, {true, ""}}, ""},
    };
    // Counts down because a batch is saved highest UID first: the first case gets 1000 and 999, so
    // "Cy" is seen before "Cyrus". Going on across the cases keeps each UID unique.
    quint32 uid = 1000;
    for (const auto &c : cases) {
        const QString email = QString::fromLatin1(c.email);
        QList<MessageHeader> batch;
        for (const Named &named : c.headers) {
            MessageHeader h = test::header(uid, QStringLiteral("named%1@x").arg(uid));
            --uid;
            const Address address{email, QString::fromUtf8(named.name)};
            if (named.sender)
                h.from = address;
            else
                h.to = {address};
            batch.append(h);
        }
        ASSERT_EQ(saveHeaders(batch).savedMessages.size(), c.headers.size()) << c.email;
        onQueued([&] {
            auto found = queued->fetch(platform::FetchRequest(
                Contact::entityName(),
                platform::Predicate::compare(QStringLiteral("email"),
                                             platform::Predicate::Op::Equal, email)));
            ASSERT_TRUE(found.ok());
            // Exactly one contact per address, however many headers of the batch name it.
            ASSERT_EQ(found.value().size(), 1) << c.email;
            EXPECT_EQ(dynamic_cast<Contact *>(found.value().first())->name(),
                      QString::fromUtf8(c.name))
                << c.email;
        });
    }
}

TEST_F(MessageSavingTest, ContentsFillBodyAndPreviewFromTheBodyRendering)
{
    saveHeaders({test::header(9, "plain@x")});
    const maillib::MessageParser parsed(
        "From: Ann <ann@example.com>\r\nTo: me@example.com\r\nSubject: a subject that is long "
        "enough to be folded by some writers\r\nMessage-ID: <plain@x>\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n\r\n"
        "Look  at (https://example.com/a) this\r\nline two\r\nline three\r\n");
    QString markerBefore;
    onQueued([&] {
        messageWithId("plain@x")->thread()->setPreviewString(QStringLiteral("D: 1.000000"));
        // The test asks only that storing the contents changes this value, so it is read back here
        // to compare with later.
        markerBefore = messageWithId("plain@x")->thread()->previewString();
    });
    onQueued([&] {
        Message *m =
            service->saveMessageContents(parsed, 9, QStringLiteral("INBOX"), account, queued);
        ASSERT_TRUE(m);
        MessageBody *body = m->messageBody();
        ASSERT_TRUE(body);
        // A message without an HTML part gets an empty text here, which is not the same as null;
        // the next test depends on that difference.
        EXPECT_EQ(body->htmlBody(), QString(""));
        EXPECT_EQ(body->body(), parsed.plainTextBodyRendering());
        EXPECT_TRUE(body->body().startsWith(QStringLiteral("Look")));
        EXPECT_TRUE(body->original().startsWith(QStringLiteral("From: Ann")));
        // The link goes, then its empty parentheses, and the doubled spaces shrink to one, while
        // the line break before "line two" comes out as a space.
        EXPECT_TRUE(m->preview().startsWith(QStringLiteral("Look at this line two")))
            << m->preview().toStdString();
        EXPECT_EQ(m->attachmentsCount(), 0);
        EXPECT_NE(m->thread()->previewString(), markerBefore);

        // No header was saved for UID 10, so nothing is stored and null comes back.
        EXPECT_FALSE(
            service->saveMessageContents(parsed, 10, QStringLiteral("INBOX"), account, queued));
    });
}

// A message with nothing to read (only an attachment, or an empty text) still has its
// contents stored: both texts are written, empty, and reach the file as such; a body made with
// the header, or cleared for a download again, has none.
TEST_F(MessageSavingTest, ContentsWithoutTextAreStoredAsEmptyTexts)
{
    const QByteArray attachmentOnly =
        "From: a@example.com\r\nMessage-ID: <only@x>\r\n"
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
        "Content-Type: application/pdf; name=\"a.pdf\"\r\n"
        "Content-Disposition: attachment; filename=\"a.pdf\"\r\n\r\nbytes\r\n--b--\r\n";
    const QByteArray emptyText = "From: a@example.com\r\nMessage-ID: <empty@x>\r\n"
                                 "Content-Type: text/html; charset=utf-8\r\n\r\n";
    saveHeaders({test::header(11, "only@x"), test::header(12, "empty@x")});
    onQueued([&] {
        // The bodies made with the headers exist already but must not count as contents.
        for (const char *id : {"only@x", "empty@x"})
            EXPECT_FALSE(messageWithId(QLatin1String(id))->hasStoredContents()) << id;
        const maillib::MessageParser only(attachmentOnly);
        const maillib::MessageParser empty(emptyText);
        ASSERT_TRUE(service->saveMessageContents(only, 11, "INBOX", account, queued));
        ASSERT_TRUE(service->saveMessageContents(empty, 12, "INBOX", account, queued));
        for (const char *id : {"only@x", "empty@x"}) {
            const Message *m = messageWithId(QLatin1String(id));
            // hasBody asks for text to read, hasStoredContents whether the texts were written at
            // all; for these two messages the answers differ.
            EXPECT_FALSE(m->hasBody()) << id;
            EXPECT_TRUE(m->hasStoredContents()) << id;
        }
    });
    ASSERT_TRUE(saveQueued());
    // saveQueued alone does not bring the records to the file that the reader looks at; the main
    // context has to be saved after it. An empty optional means that this worked.
    ASSERT_EQ(service->saveMainAndWait(std::chrono::seconds(10)), std::nullopt);
    // Counts bodies with both texts present. Two shows that the empty texts were not turned into
    // missing values on the way to the file.
    EXPECT_EQ(reader->count("MessageBody", platform::Predicate::andOf(
                                               {platform::Predicate::isNotNil("body"),
                                                platform::Predicate::isNotNil("htmlBody")})),
              2);

    onQueued([&] {
        Message *m = messageWithId("only@x");
        // QString() is null, unlike the empty texts saved above, so the message counts as having
        // no contents again.
        m->messageBody()->setBody(QString());
        m->messageBody()->setHtmlBody(QString());
        EXPECT_FALSE(m->hasStoredContents());
    });
}

TEST_F(MessageSavingTest, TextHiddenByBrokenStructureReachesBodyAndPreview)
{
    const struct {
        const char *fixture;
        const char *messageId;
        const char *text;
    } cases[] = {
        {"blank-plain-alternative.eml", "offers-7@shop.example",
         "Everything in the garden is half price this week."},
        {"text-without-subtype.eml", "subtype@example.com", "The figures are in the report."},
        {"named-text-parts.eml", "named@example.com", "The build is green again."},
        {"header-without-colon.eml", "stray@example.com", "Hello Bob, the header block ends"},
    };
    quint32 uid = 20;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fixture);
        const maillib::MessageParser parsed(test::mimeFixture(c.fixture));
        // Taken from the parsed mail instead of built by hand, so the message ID checked below is
        // the one the parser found. The UID is not part of the mail and has to be set separately.
        MessageHeader h = parsed.header();
        // Raised before use, so the cases get 21 to 24, and the same value finds the record again
        // when the contents are saved.
        h.uid = ++uid;
        saveHeaders({h});
        onQueued([&] {
            Message *m =
                service->saveMessageContents(parsed, uid, QStringLiteral("INBOX"), account, queued);
            ASSERT_TRUE(m);
            EXPECT_EQ(m->messageId(), QString::fromUtf8(c.messageId));
            // Looks for the sentence inside the body, since the fixture may hold other text around
            // it.
            EXPECT_TRUE(m->messageBody()->body().contains(QString::fromUtf8(c.text)));
            EXPECT_TRUE(m->preview().contains(QString::fromUtf8(c.text)))
                << m->preview().toStdString();
        });
    }
}

TEST_F(MessageSavingTest, PreviewDropsLinksAndQuotedText)
{
    EXPECT_EQ(MessageSaver::previewText(QStringLiteral("word (www.example.com/x) word"),
                                        QStringLiteral("word (www.example.com/x) word")),
              QStringLiteral("word word"));
    // The body is joined as "Yes.<br /><br />On Mon, Bob wrote:<br />> old" and cut just before
    // "On". The two breaks left behind turn into two spaces and then one, which is why the result
    // ends in a blank.
    EXPECT_EQ(MessageSaver::previewText(QStringLiteral("Yes.\n\nOn Mon, Bob wrote:\n> old"),
                                        QStringLiteral("Yes.\n\nOn Mon, Bob wrote:\n> old")),
              QStringLiteral("Yes. "));
    // Only links: nothing left, the caller falls back to the rendering.
    EXPECT_EQ(MessageSaver::previewText(QStringLiteral("https://a.example/b"),
                                        QStringLiteral("https://a.example/b")),
              QString());
}

} // namespace
} // namespace tarnwick
