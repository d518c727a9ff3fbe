// The reader's avatar row over the real coordinator, with a local https server as the avatar
// service: the service is asked, and its picture shown, only when the user has set one.
#include "platform/AvatarFetcher.h"
#include "reader/AvatarRow.h"
#include "reader/TarnwickReaderEngine.h"
#include "rules/Avatar.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/sync/ContactsFixture.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using test::waitUntil;

// Encodes a 4 by 4 single-colour image as PNG in memory, so the test server can send bytes that
// really decode as a picture.
QByteArray png(QColor colour)
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class ReaderAvatarServiceTest : public test::ContactsFixture {
protected:
    void SetUp() override
    {
        test::ContactsFixture::SetUp();
        // The skip returns from SetUp here and the test body does not run, so the fetcher is still
        // null only when nothing will use it.
        if (!server.ok())
            GTEST_SKIP() << "no openssl tool to make a test certificate";
        platform::AvatarFetcher::Options options;
        options.timeout = std::chrono::seconds(5);
        // The server's certificate is made for the test, so the fetcher is given it as an extra
        // authority for the https connection.
        options.extraCaCertificates = {server.certificate()};
        fetcher = std::make_shared<platform::AvatarFetcher>(options);
        // The fixture keeps its own share of the fetcher so the test can read its download count
        // afterwards.
        coordinator->setAvatarFetcher(fetcher);
    }

    test::HttpsTestServer server;
    std::shared_ptr<platform::AvatarFetcher> fetcher;
};

TEST_F(ReaderAvatarServiceTest, TheServiceIsAskedOnlyWhenOneIsSet)
{
    // Counts the coordinator's answers, so that the test knows the row has had its answer.
    class AnsweredEngine final : public ReaderEngine {
    public:
        explicit AnsweredEngine(TarnwickService &engine)
            : m_inner(engine)
        {
        }
        std::optional<QByteArray> addressBookPicture(const QString &email) override
        {
            return m_inner.addressBookPicture(email);
        }
        void fetchPicture(const QString &email, PictureDone done) override
        {
            // The count goes up only after done has returned, so once answers is 1 the row's
            // callback has already run and its effects can be checked.
            m_inner.fetchPicture(email, [this, done](std::optional<QImage> picture) {
                done(picture);
                ++answers;
            });
        }
        int answers = 0;

    private:
        TarnwickReaderEngine m_inner;
    };

    // The path comes from the same function that builds avatar URLs, for the same address the row
    // is asked about below.
    server.setResponse(Avatar::getGravatarURL("zoe@example.test", server.url()).path(),
                       {200, png(Qt::green), false});
    struct Case {
        bool serviceSet;
        bool pictureShown;
        int requests;
    };
    // The unset case must come first: the fetcher and server are shared by both rounds and their
    // counts are not reset, so the totals read 0 and then 1.
    for (const Case c : {Case{false, false, 0}, Case{true, true, 1}}) {
        SCOPED_TRACE(c.serviceSet);
        defaults.setValue(Avatar::serviceBaseKey,
                          c.serviceSet ? server.url().toString() : QString());
        // Folder, engine and row are new in each round, so answers starts at 0 and no picture file
        // carries over.
        QTemporaryDir files;
        ASSERT_TRUE(files.isValid());
        AnsweredEngine engine(*coordinator);
        AvatarRow row(files.path());
        row.setEngine(&engine);
        bool arrived = false;
        QObject::connect(&row, &AvatarRow::pictureArrived, [&] { arrived = true; });

        // The first call shows initials in both cases, because the picture can only come later
        // through the engine's answer.
        const QString first = row.avatarHtmlForContact("Zoe Roe", "zoe@example.test", true, true);
        EXPECT_TRUE(first.contains("senderInitialsCircle"));
        ASSERT_TRUE(waitUntil([&] { return engine.answers == 1; }));
        EXPECT_EQ(arrived, c.pictureShown);
        // Asking again with the same arguments shows the outcome: the initials give way to the
        // picture with the service set, and stay without it.
        const QString again = row.avatarHtmlForContact("Zoe Roe", "zoe@example.test", true, true);
        EXPECT_EQ(again.contains("senderInitialsCircle"), !c.pictureShown);
        // Counted at the fetcher as well: a service named by default would be asked too.
        EXPECT_EQ(fetcher->downloadCount(), c.requests);
        EXPECT_EQ(server.totalRequests(), c.requests);
    }
}

} // namespace
} // namespace tarnwick
