// Compose windows that save drafts and send through the real coordinator, the test Postfix and
// the test Dovecot.
#include "ComposeWindowFixture.h"
#include "compose/ComposeFields.h"
#include "compose/ComposePopUpButton.h"
#include "compose/ComposeTokenField.h"
#include "mail/AccountService.h"
#include "platform/AddressBook.h"
#include "store/Message.h"
#include "store/MessageBody.h"
#include "store/StoreRecord.h"
#include "store/Thread.h"
#include "widgets/ComposeTextField.h"

#include <QBuffer>
#include <QImage>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

// Adds nothing to the fixture; it gives these tests a suite name of their own, which the
// instantiation at the end of the file runs once for each layout. Each test returns at once when
// there is no engine, before it touches anything that depends on one.
class ComposeSendServerTest : public test::ComposeWindowFixture {};

// Follows one message through its whole life: written, saved as a draft, sent, delivered, and then
// its draft removed and its recipient added to the address book.
TEST_P(ComposeSendServerTest, ANewMessageIsSentFromTheDefaultEntryAndItsDraftGoes)
{
    if (!engine)
        return;
    defaults->setValue("defaultSendFrom", user.address);
    ComposeWindowController *window = open(true);
    ASSERT_EQ(window->fields()->fromPopUp()->currentText(), user.address);
    // A new message from the menu starts in the To field.
    EXPECT_TRUE(waitUntil([&] { return window->fields()->toField()->hasFocus(); }));

    // The display name has three words on purpose: the address book check below expects the first
    // word as first name, "Ann", and the rest as last name, "Marie Smith".
    const QString named = "Ann Marie Smith <" + recipient.address + ">";
    window->fields()->toField()->setText(named);
    // The Cc field is opened before it is filled, as a user would have to do.
    window->openCCField();
    window->fields()->ccField()->setText(named);
    window->fields()->subjectField()->setText("Plans for Friday");
    window->htmlComposer()->setBodyText("Shall we meet at noon?");
    window->saveDraft();
    // Saving does not finish inside saveDraft(), so the draft is awaited. It must exist before the
    // send, or its disappearance at the end would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return window->draft() != nullptr; }));
    ASSERT_EQ(drafts().size(), 1);

    // The spy is set up before the send, since it records only signals emitted after its creation.
    QSignalSpy closed(window, &ComposeWindowController::windowClosed);
    window->sendMessage();
    // The window goes without waiting for the server.
    ASSERT_TRUE(waitUntil([&] { return closed.count() == 1; }, 5s));

    // The closed window does not show that the mail went out, so delivery is awaited separately
    // and with a much longer limit.
    ASSERT_TRUE(waitUntil([&] { return delivered(recipient).size() == 1; }, 60s));
    const QByteArray message = delivered(recipient).first();
    EXPECT_TRUE(message.contains("Subject: Plans for Friday")) << message.toStdString();
    // The address may stand bare after "From: " or in angle brackets after a name; either form is
    // accepted.
    EXPECT_TRUE(message.contains(("From: ") + user.address.toUtf8()) ||
                message.contains(("<" + user.address + ">").toUtf8()))
        << message.toStdString();
    EXPECT_TRUE(message.contains("text/html")) << message.toStdString();
    EXPECT_TRUE(message.contains("text/plain")) << message.toStdString();
    EXPECT_TRUE(message.contains("Shall we meet at noon?")) << message.toStdString();
    // The draft is polled for as well, because it may still be there for a moment after the
    // message has arrived.
    EXPECT_TRUE(waitUntil([&] { return drafts().isEmpty(); }, 30s));

    // The recipient written twice, in To and Cc, becomes one person.
    const QList<platform::AddressBookPerson> people = book->people();
    ASSERT_EQ(people.size(), 1);
    EXPECT_EQ(people.first().firstName, "Ann");
    EXPECT_EQ(people.first().lastName, "Marie Smith");
    EXPECT_EQ(people.first().emails, QStringList{recipient.address});
}

// A refused send must lose nothing: the window stays, the text is in Drafts, and the error names
// each bad address.
TEST_P(ComposeSendServerTest, BadAddressesKeepTheWindowOpenWithItsDraftSavedAndAutosaveStopped)
{
    if (!engine)
        return;
    defaults->setValue("disableSaveContactsWhenSending", true);
    // The comma separates two recipients, neither of them an address. The error therefore lists
    // 'x' and 'y' one by one, while the draft keeps the field as typed, "x,y".
    ComposeWindowController *window = open();
    // Nothing here passes the save rule on its own: the refusal saves all the same.
    window->fields()->toField()->setText("x,y");
    QSignalSpy closed(window, &ComposeWindowController::windowClosed);
    window->sendMessage();
    ASSERT_TRUE(waitUntil([&] { return window->errorSheet() != nullptr; }));
    // The sheet is handed out as a more general type, and the cast gives access to the message
    // box's two texts.
    auto *sheet = qobject_cast<QMessageBox *>(window->errorSheet());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->informativeText(), "Invalid email addresses: 'x', 'y'");
    EXPECT_EQ(sheet->text(), "There was an error sending the message. It has been saved to "
                             "Drafts for you to access later.");
    EXPECT_EQ(closed.count(), 0);
    EXPECT_TRUE(window->window()->isVisible());
    ASSERT_NE(window->draft(), nullptr);
    EXPECT_EQ(window->draft()->to(), "x,y");
    EXPECT_EQ(drafts().size(), 1);
    // Autosave has to be off while the window is still open, so this is read before the sheet is
    // accepted.
    EXPECT_FALSE(window->isAutoSaving());
    sheet->accept();
    EXPECT_TRUE(book->people().isEmpty());
}

// Content is saved when its HTML or its text is more than 60 code units longer than the signature,
// or when recipient and subject are both filled in. With a signature of 200 units, 260 is not
// saved and 261 is.
TEST_P(ComposeSendServerTest, TheSaveRuleMeasuresTheContentAgainstTheSignature)
{
    if (!engine)
        return;
    ComposeWindowController *window = open();
    // The length of the signature's HTML is the base for both measures, the plain text included.
    const qsizetype signature = window->signatureHtml().size();
    struct Case {
        const char *name;
        // These two are lengths beyond the signature, not total lengths; the loop adds the
        // signature's size to them.
        qsizetype htmlOver;
        qsizetype textOver;
        QString to;
        QString subject;
        bool saved;
    };
    // Each limit is tested from both sides, and recipient and subject are tried singly before they
    // are tried together, so a wrong comparison or an "or" in place of "and" fails a named row.
    const Case cases[] = {
        {"html 60 over", 60, 0, {}, {}, false},
        {"html 61 over", 61, 0, {}, {}, true},
        {"text 60 over", 0, 60, {}, {}, false},
        {"text 61 over", 0, 61, {}, {}, true},
        {"recipient without subject", 0, 0, "bob@example.test", {}, false},
        {"subject without recipient", 0, 0, {}, "Hello", false},
        {"recipient and subject", 0, 0, "bob@example.test", "Hello", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both fields are set for every row, even to empty, so that nothing from the previous row
        // helps to satisfy the rule.
        window->fields()->toField()->setText(c.to);
        window->fields()->subjectField()->setText(c.subject);
        // A new spy for each row starts from zero, which makes the count of exactly one
        // meaningful.
        QSignalSpy decided(window, &ComposeWindowController::draftSaveDecided);
        // Code units, not characters: "é" written decomposed counts twice.
        const QString html = QString(signature + c.htmlOver, u'a');
        const QString text = QString(signature + c.textOver, u'b');
        // Content is passed in directly instead of being read from the editor, so the lengths are
        // exact. The decision is signalled before the call returns, which is why no wait follows.
        window->saveContent(html, text, false);
        ASSERT_EQ(decided.count(), 1);
        EXPECT_EQ(decided.first().first().toBool(), c.saved);
    }
    // Every save went to the one record the first save made.
    EXPECT_EQ(drafts().size(), 1);
}

// Here the autosave timer makes the decisions, first over an untouched window, then with recipient
// and subject filled in, and finally the closing of the window makes one.
TEST_P(ComposeSendServerTest, RecipientAndSubjectAreSavedAtTheNextTickAndClosingFollowsTheRule)
{
    if (!engine)
        return;
    ComposeWindowController *window = open();
    QSignalSpy decided(window, &ComposeWindowController::draftSaveDecided);
    // A tick over the bare signature saves nothing: the page's own markup around the body and
    // the signature must stay within the rule's margin.
    ASSERT_TRUE(waitUntil([&] { return decided.count() >= 1; }, 15s));
    // The failure text prints both the page's HTML size and the signature's, the two numbers whose
    // difference decides whether the rule saves.
    EXPECT_FALSE(decided.last().first().toBool())
        << "HTML " << read(*window).html.size()
        << " code units: " << read(*window).html.toStdString() << "\nsignature "
        << window->signatureHtml().size();
    EXPECT_EQ(window->draft(), nullptr);

    window->fields()->toField()->setText(recipient.address);
    window->fields()->subjectField()->setText("Next tick");
    // The count is taken after both fields are filled, so the next decision awaited is one made
    // with the new values in place.
    const qsizetype before = decided.count();
    ASSERT_TRUE(waitUntil([&] { return decided.count() > before; }, 15s));
    EXPECT_TRUE(decided.last().first().toBool());
    ASSERT_NE(window->draft(), nullptr);
    EXPECT_EQ(window->draft()->to(), recipient.address);
    EXPECT_EQ(window->draft()->subject(), "Next tick");
    // The reply kind is stored as its name in text, not as a number.
    EXPECT_EQ(window->draft()->replyType(), "kNoReplyType");

    // Closing saves under the same rule and never asks.
    window->fields()->subjectField()->setText("Closed");
    QSignalSpy closed(window, &ComposeWindowController::windowClosed);
    // A question on closing would keep the window open and this wait would run out. The single
    // draft afterwards, with the new subject, shows that closing updated the existing record.
    window->window()->close();
    ASSERT_TRUE(waitUntil([&] { return closed.count() == 1; }));
    EXPECT_EQ(drafts().size(), 1);
    EXPECT_EQ(drafts().first()->subject(), "Closed");
}

// The kind of reply and the message it answers must survive in the draft alone, because the window
// that reopens it is not given the original message.
TEST_P(ComposeSendServerTest, AReopenedReplyDraftKeepsItsKindAndAnswersItsMessage)
{
    if (!engine)
        return;
    const QString reference = "<lunch-plan@example.test>";
    // The draft is written through the engine, without a window, so everything the window knows
    // about the reply has to come from this record.
    Draft *stored =
        engine->saveDraft(nullptr, user.address, recipient.address, QString(), QString(),
                          "Re: Lunch", "<p>Yes, noon works.</p>", "Yes, noon works.", QStringList(),
                          reference, QString(), "kReply", QString());
    ASSERT_NE(stored, nullptr);

    // The factory opens a stored draft as a new message with the draft's own values.
    ComposeWindowController *window =
        openDraft(stored, true, [](ComposeWindowController &w) { w.setReplyType(kNoReplyType); });
    // The window was told kNoReplyType when it opened, so kReply can only have come from the
    // stored draft.
    EXPECT_EQ(window->savedReplyType(), kReply);
    EXPECT_EQ(window->savedReferenceId(), reference);
    // The kind is kReply, yet quoting stays off, as this window has no original message set.
    EXPECT_FALSE(window->isQuoteButtonEnabled());
    // The stored body has to be in the editor before saving, since saving takes its content from
    // there.
    ASSERT_TRUE(waitUntil([&] { return read(*window).text.contains("noon works"); }));

    window->saveDraft();
    ASSERT_TRUE(waitUntil([&] { return drafts().size() == 1; }));
    // The same pointer means that the save went into the opened record and did not make a second
    // one.
    EXPECT_EQ(window->draft(), stored);
    EXPECT_EQ(stored->replyType(), "kReply");
    EXPECT_EQ(stored->inReplyTo(), reference);

    QSignalSpy closed(window, &ComposeWindowController::windowClosed);
    window->sendMessage();
    ASSERT_TRUE(waitUntil([&] { return closed.count() == 1; }, 5s));
    ASSERT_TRUE(waitUntil([&] { return delivered(recipient).size() == 1; }, 60s));
    const QByteArray message = delivered(recipient).first();
    // The reference must reach the wire with its angle brackets, in this header and in References.
    EXPECT_TRUE(message.contains(QByteArray("In-Reply-To: ") + reference.toUtf8()))
        << message.toStdString();
    EXPECT_TRUE(message.contains(QByteArray("References: ") + reference.toUtf8()))
        << message.toStdString();
    EXPECT_TRUE(waitUntil([&] { return drafts().isEmpty(); }, 30s));
}

// Quoting is switched by hand here, on and off again, and the message must still be sent as an
// answer with no quote left in it.
TEST_P(ComposeSendServerTest, AReplyQuotesOnlyWhenAskedAndAnswersItsMessage)
{
    if (!engine)
        return;
    defaults->setValue("quoteOriginalInReplies", false);
    const QString reference = "<lunch-question@example.test>";
    // The original is put straight into the store instead of being received, so it holds only the
    // fields set here.
    auto *original = insertRecord<Message>(*main);
    original->setMessageId(reference);
    original->setSubject("Lunch?");
    original->setFromName("Reader");
    original->setFromAddress(recipient.address);
    // The body is a record of its own, and setMessage() ties it to the original; the quote takes
    // its text from it.
    auto *body = insertRecord<MessageBody>(*main);
    body->setHtmlBody("<p>Shall we have lunch?</p>");
    body->setMessage(original);

    ComposeWindowController *window = open(
        [&](ComposeWindowController &w) {
            w.setPresetTo(recipient.address);
            w.setPresetSubject("Re: Lunch?");
            w.setPresetMessage(original);
            w.setReplyType(kReply);
        },
        true);
    // Quoting must be on offer although the default is off: the setting decides only whether the
    // quote is there from the start.
    EXPECT_TRUE(window->isQuoteButtonEnabled());
    EXPECT_TRUE(window->quoteOriginalButton()->isEnabled());
    // "wrote:" belongs to the line that introduces a quote, so its presence or absence tells
    // whether the original is quoted.
    EXPECT_FALSE(read(*window).html.contains("wrote:"));

    window->toggleQuotedOriginal();
    ASSERT_TRUE(waitUntil([&] { return read(*window).html.contains("wrote:"); }));
    EXPECT_TRUE(read(*window).html.contains("Shall we have lunch?"));
    window->toggleQuotedOriginal();
    // The page changes with a delay, so the removal is awaited too; otherwise the new body could
    // be set while the quote is still being taken out.
    ASSERT_TRUE(waitUntil([&] { return !read(*window).html.contains("wrote:"); }));

    window->htmlComposer()->setBodyText("Yes, at noon.");
    QSignalSpy closed(window, &ComposeWindowController::windowClosed);
    window->sendMessage();
    ASSERT_TRUE(waitUntil([&] { return closed.count() == 1; }, 5s));
    ASSERT_TRUE(waitUntil([&] { return delivered(recipient).size() == 1; }, 60s));
    const QByteArray message = delivered(recipient).first();
    EXPECT_TRUE(message.contains(QByteArray("In-Reply-To: ") + reference.toUtf8()))
        << message.toStdString();
    EXPECT_TRUE(message.contains(QByteArray("References: ") + reference.toUtf8()))
        << message.toStdString();
    // The test inserted both records itself and so removes them, the body first because it refers
    // to the message.
    main->deleteObject(body);
    main->deleteObject(original);
}

// Quoted mail shares a page with the editor's own script, so the names in it must not get in the
// way of typing, saving or sending.
TEST_P(ComposeSendServerTest, AReplyQuotingNamesOfThePagesOperationsKeepsWhatTheUserTyped)
{
    if (!engine)
        return;
    defaults->setValue("quoteOriginalInReplies", true);
    defaults->setValue("disableSaveContactsWhenSending", true);
    auto *original = insertRecord<Message>(*main);
    original->setMessageId("<gallery@example.test>");
    original->setSubject("Gallery");
    original->setFromName("Reader");
    original->setFromAddress(recipient.address);
    auto *body = insertRecord<MessageBody>(*main);
    // In an HTML document, an img with a name appears as a property of document under that name
    // and hides the built-in method. With the first picture in the page, document.getElementById
    // is an element and can't be called. The last picture is reached through its id, which for an
    // img works only if it has a name as well, hence the "x".
    body->setHtmlBody(
        "<p>The gallery:</p><img name=\"getElementById\" src=\"cid:one@example.test\">"
        "<img name=\"execCommand\"><img name=\"createElement\">"
        "<img name=\"x\" id=\"createRange\">");
    body->setMessage(original);

    ComposeWindowController *window = open(
        [&](ComposeWindowController &w) {
            w.setPresetTo(recipient.address);
            w.setPresetSubject("Re: Gallery");
            w.setPresetMessage(original);
            w.setReplyType(kReply);
        },
        true);
    ASSERT_TRUE(waitUntil([&] { return read(*window).html.contains("The gallery:"); }))
        << read(*window).html.toStdString();
    window->window()->activateWindow();
    // The composer passes its focus on to another widget, and that one has to receive the keys.
    // Typing, unlike setBodyText(), goes through the page's ordinary editing.
    QWidget *input = window->htmlComposer()->focusProxy();
    ASSERT_NE(input, nullptr);
    QTest::keyClicks(input, "Lovely pictures");
    ASSERT_TRUE(waitUntil([&] { return read(*window).text.contains("Lovely pictures"); }))
        << read(*window).text.toStdString();

    // The autosave keeps the typed words with the quote.
    ASSERT_TRUE(waitUntil(
        [&] { return window->draft() && window->draft()->body().contains("Lovely pictures"); },
        25s))
        << (window->draft() ? window->draft()->body().toStdString() : "no draft");
    // The typed words alone are not enough: the same saved body must hold the quote as well.
    EXPECT_TRUE(window->draft()->body().contains("The gallery:"));

    QSignalSpy closed(window, &ComposeWindowController::windowClosed);
    window->sendMessage();
    ASSERT_TRUE(waitUntil([&] { return closed.count() == 1; }, 5s));
    ASSERT_TRUE(waitUntil([&] { return delivered(recipient).size() == 1; }, 60s));
    const QByteArray message = delivered(recipient).first();
    EXPECT_TRUE(message.contains("Lovely pictures")) << message.toStdString();
    EXPECT_TRUE(message.contains("The gallery:")) << message.toStdString();
    main->deleteObject(body);
    main->deleteObject(original);
}

// While the page is not ready the editor's content can't be read. The send must then fail visibly,
// and the stored text must not be replaced by an empty one.
TEST_P(ComposeSendServerTest, ASendBeforeTheEditorAnswersSendsNothingAndKeepsTheDraft)
{
    if (!engine)
        return;
    Draft *stored =
        engine->saveDraft(nullptr, user.address, recipient.address, QString(), QString(),
                          "Long letter", "<p>Pages of it</p>", "Pages of it", QStringList(),
                          QString(), QString(), "kNoReplyType", QString());
    ASSERT_NE(stored, nullptr);
    ComposeWindowController *window = openDraft(stored, false);
    // The test depends on this: if the page were ready already, the send would be an ordinary one.
    ASSERT_FALSE(window->htmlComposer()->isPageReady());
    window->sendMessage();
    ASSERT_TRUE(waitUntil([&] { return window->errorSheet() != nullptr; }));
    // This wait is meant to run out. It gives a wrongly sent message three seconds to arrive, so a
    // passing run always spends that time here.
    EXPECT_FALSE(waitUntil([&] { return !delivered(recipient).isEmpty(); }, 3s));
    ASSERT_EQ(drafts().size(), 1);
    // The draft still has the body it was stored with, so the failed send wrote nothing over it.
    EXPECT_EQ(stored->body(), "<p>Pages of it</p>");
}

// The alias is picked from the recipients of the original message, and the choice must hold in the
// From menu, the signature, the draft and the delivered mail.
TEST_P(ComposeSendServerTest, AReplyToMailSentToAnAliasIsWrittenAndSentFromThatAlias)
{
    if (!engine)
        return;
    const QString alias = "team." + user.address;
    AccountDirectory &directory = engine->accountService()->directory();
    // The alias is added in capitals while the mail below has it as built, so finding it has to
    // ignore case. The menu is later expected to show it in small letters.
    directory.addAlias(alias.toUpper(), directory.accountForAddress(user.address));
    // With a second alias on the same account, taking just any alias would not be enough; it has
    // to be the one in the mail.
    directory.addAlias("other." + user.address, directory.accountForAddress(user.address));
    ASSERT_EQ(directory.fromAliases().size(), 2);
    // The account's own entry is what a new message would start from.
    defaults->setValue("defaultSendFrom", user.address);

    const QByteArray reference = "<team-question@example.test>";
    // The alias stands in Cc and a stranger in To, so looking at To alone would not find it. The
    // mail goes through the real server because the reply needs a message that was actually
    // received.
    ASSERT_TRUE(servers->deliver(user, "From: Reader <" + recipient.address.toUtf8() +
                                           ">\r\n"
                                           "To: Someone <someone@example.test>\r\n"
                                           "Cc: The Team <" +
                                           alias.toUtf8() +
                                           ">\r\n"
                                           "Subject: Team lunch?\r\n"
                                           "Message-ID: " +
                                           reference +
                                           "\r\n"
                                           "Date: Mon, 14 Dec 2026 10:00:00 +0000\r\n"
                                           "MIME-Version: 1.0\r\n"
                                           "Content-Type: text/plain; charset=utf-8\r\n\r\n"
                                           "Is the team coming to lunch?\r\n"));
    engine->syncAllAccounts();
    Message *original = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            // The fetch is repeated on every poll, as the records appear while the sync is
            // running. A message counts only once it has a thread, and its id may be stored with
            // or without the angle brackets.
            const auto found = main->fetch(platform::FetchRequest(Message::entityName()));
            for (auto *record : found.value())
                if (auto *message = dynamic_cast<Message *>(record);
                    message && reference.contains(message->messageId().toUtf8()) &&
                    message->thread())
                    original = message;
            return original != nullptr;
        },
        60s));

    ComposeWindowController *window = open(
        [&](ComposeWindowController &w) {
            w.setPresetTo(recipient.address);
            w.setPresetSubject("Re: Team lunch?");
            w.setPresetMessage(original);
            w.setReplyType(kReplyAll);
        },
        true);
    // Aliases are listed with "- " in front of the address, which sets them apart from the
    // account's own entry.
    const QString entry = "- " + alias.toLower();
    ASSERT_EQ(window->fields()->fromPopUp()->currentText(), entry);
    // The signature is the alias's: its account's when the alias has none of its own.
    EXPECT_EQ(window->signatureHtml(),
              ComposeWebViewTW2::escapeArgument(directory.signatureForAddressOrAlias(entry)));

    // A new message in the same session still starts from the account's own entry.
    EXPECT_EQ(open(false)->fields()->fromPopUp()->currentText(), user.address);

    window->htmlComposer()->setBodyText("Yes, the whole team.");
    window->saveDraft();
    ASSERT_TRUE(waitUntil([&] { return window->draft() != nullptr; }));
    // The draft stores the menu entry as shown, with its "- " in front, and not the bare address.
    EXPECT_EQ(window->draft()->from(), entry);

    QSignalSpy closed(window, &ComposeWindowController::windowClosed);
    window->sendMessage();
    ASSERT_TRUE(waitUntil([&] { return closed.count() == 1; }, 5s));
    ASSERT_TRUE(waitUntil([&] { return delivered(recipient).size() == 1; }, 60s));
    const QByteArray message = delivered(recipient).first();
    // The alias is the sender, not the account's own address.
    const QRegularExpression from("^From: (?:.*<)?([^<>\\s]+@[^<>\\s]+?)>?\\s*$",
                                  QRegularExpression::MultilineOption);
    EXPECT_EQ(from.match(QString::fromUtf8(message)).captured(1).toLower(), alias)
        << message.toStdString();
    EXPECT_TRUE(message.contains("In-Reply-To: " + reference) ||
                message.contains("In-Reply-To: " + reference.mid(1, reference.size() - 2)))
        << message.toStdString();
}

// Pictures exist in two forms: inside the HTML as data URLs in the editor and the draft, and as
// separate parts, referred to by cid, in the mail that is sent.
TEST_P(ComposeSendServerTest, PicturesInTheEditorAreSentAsRelatedPartsWhileTheDraftKeepsThem)
{
    if (!engine)
        return;
    defaults->setValue("disableSaveContactsWhenSending", true);
    ComposeWindowController *window = open(true);
    // Draws a small picture of one colour and returns it as a data URL. Two colours give two
    // different pictures, so they can't pass for one another.
    auto png = [](const QColor &colour) {
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(colour);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return QString::fromLatin1("data:image/png;base64," + bytes.toBase64());
    };
    // The third picture already refers to a cid and has no data, so the send has to leave it as it
    // is.
    const QString html = "<p>Two pictures</p><img src=\"" + png(Qt::red) + "\"><img src=\"" +
                         png(Qt::blue) + "\"><img src=\"cid:kept@example.test\">";
    window->htmlComposer()->setBodyHtml(html);
    // The HTML is loaded into the page with a delay; sending before both pictures are there would
    // test an incomplete body.
    ASSERT_TRUE(waitUntil([&] { return read(*window).html.count("data:image/png") == 2; }));
    window->fields()->toField()->setText(recipient.address);
    window->fields()->subjectField()->setText("Pictures");

    // The draft a send saves keeps the pictures where the user put them.
    Draft *saved = nullptr;
    // The save is made by the send itself, so its draft is picked up when the decision is
    // signalled. The window is also the connection's context, which ends the connection along with
    // it.
    QObject::connect(window, &ComposeWindowController::draftSaveDecided, window,
                     [&](bool) { saved = window->draft(); });
    window->sendMessage();
    ASSERT_TRUE(waitUntil([&] { return saved != nullptr; }));
    EXPECT_EQ(saved->body().count("data:image/png"), 2);

    ASSERT_TRUE(waitUntil([&] { return delivered(recipient).size() == 1; }, 60s));
    const QString message = QString::fromLatin1(delivered(recipient).first());
    EXPECT_FALSE(message.contains("data:image")) << message.toStdString();
    EXPECT_TRUE(message.contains("cid:kept@example.test")) << message.toStdString();
    // Header names ignore case in mail, so the pattern does too.
    static const QRegularExpression contentId(QStringLiteral("Content-Id: <([^>]+)>"),
                                              QRegularExpression::CaseInsensitiveOption);
    QStringList ids;
    for (auto it = contentId.globalMatch(message); it.hasNext();)
        ids.append(it.next().captured(1));
    // Exactly two parts are expected: one for each data URL and none for the cid that was there
    // before.
    ASSERT_EQ(ids.size(), 2) << message.toStdString();
    // If both parts had the same id, the two references would lead to one picture.
    EXPECT_NE(ids[0], ids[1]);
    // The part's own header has "Content-Id: <" before the id, so finding "cid:" before it shows
    // that the HTML really refers to that part.
    for (const QString &id : ids)
        EXPECT_TRUE(message.contains("cid:" + id)) << id.toStdString();
}

// Without this line the TEST_P bodies above would have no parameter to run with. The last argument
// turns each layout into the readable ending of its test's name.
INSTANTIATE_TEST_SUITE_P(Layouts, ComposeSendServerTest, test::allLayouts(), test::layoutName);

} // namespace
} // namespace tarnwick
