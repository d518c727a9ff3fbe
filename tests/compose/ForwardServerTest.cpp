// A forward from the reader: mail synced from the test Dovecot, shown by the reader, forwarded
// into a compose window and sent through the test Postfix with its attachments.
#include "ComposeWindowFixture.h"
#include "compose/ComposeFields.h"
#include "compose/ComposeTokenField.h"
#include "compose/ComposeWindowFileBrowserView.h"
#include "maillib/mime/MessageParser.h"
#include "reader/ComposeFactory.h"
#include "reader/ThreadView.h"
#include "store/Attachment.h"
#include "store/Message.h"
#include "store/Thread.h"
#include "tests/reader/PageScript.h"
#include "widgets/FileItem.h"

#include <QSignalSpy>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

// Opens the reader's compose windows through the test's own hands.
class OpeningFactory final : public ComposeFactory {
public:
    // The test sets this after making the factory. openCompose calls it without a check, and an
    // empty std::function throws when called, so it has to be set before the reader is asked to
    // forward.
    std::function<void(const QString &subject, const QString &body, const QStringList &files,
                       Message *referenced, int replyType)>
        open;

    // The first three strings are dropped: the test types the recipient into the window itself.
    // The rest goes on unchanged, so the window opens with just what the reader handed over.
    void openCompose(const QString &, const QString &, const QString &, const QString &subject,
                     const QString &body, const QStringList &attachments, Message *referenced,
                     int replyType) override
    {
        open(subject, body, attachments, referenced, replyType);
    }
};

class ForwardServerTest : public test::ComposeWindowFixture {};

// The store keeps two parts named "photo.png" as files of its own names; the forward shows
// both as "photo.png" and the recipient gets both under that name.
TEST_P(ForwardServerTest, AForwardCarriesEachAttachmentUnderItsOwnName)
{
    // Without an engine there is nothing to sync or send through, so the body ends here before it
    // touches the servers.
    if (!engine)
        return;
    defaults->setValue("defaultSendFrom", user.address);
    defaults->setValue("disableSaveContactsWhenSending", true);
    // Builds one MIME part that opens with the boundary line and ends with a line break, so parts
    // can be joined end to end; the caller adds the closing "--b--". The name is the same in each
    // part and the bytes differ, so the contents alone tell the two pictures apart.
    const auto picture = [](const QByteArray &bytes) {
        return "--b\r\nContent-Type: image/png; name=\"photo.png\"\r\n"
               "Content-Disposition: attachment; filename=\"photo.png\"\r\n"
               "Content-Transfer-Encoding: base64\r\n\r\n" +
               bytes.toBase64() + "\r\n";
    };
    ASSERT_TRUE(servers->deliver(
        user, "From: Ann <ann@example.test>\r\nTo: " + user.address.toUtf8() +
                  "\r\nSubject: Two photos\r\nMessage-ID: <two-photos@example.test>\r\n"
                  "Date: Mon, 14 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
                  "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
                  "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nBoth of them.\r\n" +
                  picture("left picture") + picture("right picture") + "--b--\r\n"));
    engine->syncAllAccounts();
    Thread *thread = nullptr;
    // Sync fills the main context bit by bit, so each poll fetches afresh. Waiting for the body
    // and both attachments keeps the reader from being shown, and forwarding, a half-synced
    // message.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto found = main->fetch(platform::FetchRequest(Message::entityName()));
            for (auto *record : found.value()) {
                auto *message = dynamic_cast<Message *>(record);
                if (message && message->thread() && message->hasBody() &&
                    message->thread()->attachments().size() == 2)
                    thread = message->thread();
            }
            return thread != nullptr;
        },
        60s));

    auto factory = std::make_shared<OpeningFactory>();
    ComposeWindowController *window = nullptr;
    // The call to open inside this lambda is the fixture's function, not the factory member being
    // assigned. The presets are set in its callback, on the window it passes in, and the window is
    // kept for the steps that follow.
    factory->open = [&](const QString &subject, const QString &body, const QStringList &files,
                        Message *referenced, int replyType) {
        window = open(
            [&](ComposeWindowController &w) {
                w.setPresetSubject(subject);
                w.setPresetBody(body);
                w.setPresetAttachments(files);
                w.setPresetMessage(referenced);
                w.setReplyType(replyType);
            },
            true);
    };
    ThreadView::Options options;
    options.defaults = defaults.get();
    options.neighbours.compose = factory;
    ThreadView reader(options);
    reader.setEmailService(*engine);
    reader.view()->resize(900, 700);
    // The spy exists before setThread so that a page load reported early still counts. The forward
    // is asked for after that signal, when the reader has a page to forward from.
    QSignalSpy loaded(&reader, &ThreadView::pageLoaded);
    reader.setThread(thread);
    ASSERT_TRUE(waitUntil([&] { return !loaded.isEmpty(); }, 30s));
    reader.replyToShownThread(ComposeFactory::Forward);
    // The forward may reach the factory after replyToShownThread has returned, so the window is
    // waited for rather than read at once.
    ASSERT_TRUE(waitUntil([&] { return window != nullptr; }, 30s));

    // The count is asserted before the names are read: with no tiles the loop below would pass
    // without checking anything.
    ASSERT_TRUE(waitUntil([&] { return window->fileBrowserView()->fileItems().size() == 2; }));
    for (const FileItem *tile : window->fileBrowserView()->fileItems())
        EXPECT_EQ(tile->filename(), QStringLiteral("photo.png"));

    window->fields()->toField()->setText(recipient.address);
    // Connected before sendMessage so that a close reported during that call is still counted.
    QSignalSpy closed(window, &ComposeWindowController::windowClosed);
    window->sendMessage();
    ASSERT_TRUE(waitUntil([&] { return closed.count() == 1; }, 5s));
    // A closed window does not prove delivery. The mail still has to pass through the server,
    // hence a limit of 60 seconds here against 5 for the close.
    ASSERT_TRUE(waitUntil([&] { return delivered(recipient).size() == 1; }, 60s));
    const maillib::MessageParser sent(delivered(recipient).first());
    QStringList names;
    QList<QByteArray> contents;
    for (const maillib::Attachment &part : sent.attachments()) {
        names.append(part.fileName);
        contents.append(part.data);
    }
    // Sorting makes the check independent of the order in which the parts were sent. The names
    // need no sorting, since both are expected to be equal, and no pairing is lost for the same
    // reason.
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(names, QStringList({"photo.png", "photo.png"}));
    EXPECT_EQ(contents, QList<QByteArray>({"left picture", "right picture"}));
}

// The whole path from delivery to received copy runs once for each layout.
INSTANTIATE_TEST_SUITE_P(Layouts, ForwardServerTest, test::allLayouts(), test::layoutName);

} // namespace
} // namespace tarnwick
