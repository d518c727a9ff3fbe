#include "tests/support/PathologicalMail.h"

#include "SavingFixture.h"
#include "store/MessageBody.h"
#include "store/QuoteStripper.h"

namespace tarnwick {
namespace {

// Text that makes backtracking patterns take quadratic time: saving it must simply finish
// (its speed is measured by bench/pathological_save_bench) and keep the text.
class PathologicalMailTest : public test::SavingTest {};

TEST_F(PathologicalMailTest, LongAndRepetitiveBodiesAreSavedWhole)
{
    quint32 uid = 1;
    for (const test::PathologicalKind kind : test::kPathologicalKinds) {
        SCOPED_TRACE(test::pathologicalName(kind));
        const QByteArray raw = test::pathologicalMessage(kind, int(uid));
        const maillib::MessageParser parsed(raw);
        maillib::MessageHeader header = parsed.header();
        header.uid = uid;
        ASSERT_EQ(saveHeaders({header}).savedMessages.size(), 1);
        onQueued([&] {
            Message *message =
                service->saveMessageContents(parsed, uid, QStringLiteral("INBOX"), account, queued);
            ASSERT_TRUE(message);
            const MessageBody *body = message->messageBody();
            ASSERT_TRUE(body);
            // Nothing in these bodies opens a quotation; the preview begins as the text does.
            const QString text = body->body();
            EXPECT_GT(text.size(), 50000);
            EXPECT_LE(message->preview().size(), text.size());
            EXPECT_EQ(message->preview().left(40), text.simplified().left(40));
            const auto split = QuoteStripper::stripQuotedReply(*body, true);
            EXPECT_FALSE(split.top.isEmpty());
            EXPECT_EQ(split.quoted, QString());
        });
        ++uid;
    }
}

} // namespace
} // namespace tarnwick
