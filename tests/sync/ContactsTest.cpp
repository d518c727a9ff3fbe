// The coordinator's address-book caches and contact pictures: the vCard folder as the book,
// a local https server as the avatar service.
#include "platform/AvatarFetcher.h"
#include "rules/Avatar.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/sync/ContactsFixture.h"

#include <QBuffer>
#include <QImage>

#include <atomic>
#include <thread>

namespace tarnwick {
namespace {

using test::waitUntil;

// PNG is lossless, so a test can give each source its own colour and tell from a single pixel
// which one answered.
QByteArray png(QColor colour, int size = 4)
{
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class ContactsTest : public test::ContactsFixture {};

TEST_F(ContactsTest, AddressMapKeepsTheFirstPersonOfEachAddress)
{
    writeCard("1.vcf", personCard("p1", "Ann", "", {"ann@example.test", "Ann@Work.test"}));
    writeCard("2.vcf", personCard("p2", "Bo", "Lind", {"ann@example.test", "bo@example.test"}));
    writeCard("3.vcf", personCard("p3", "", "", {"anon@example.test"}));

    const QHash<QString, QString> map = coordinator->addressesFromAddressBook();
    const QHash<QString, QString> expected{{"ann@example.test", "Ann"},
                                           {"Ann@Work.test", "Ann"},
                                           {"bo@example.test", "Bo Lind"},
                                           {"anon@example.test", ""}};
    EXPECT_EQ(map, expected);

    // Cached until cleared; then a new person is seen.
    writeCard("4.vcf", personCard("p4", "", "Cole", {"cole@example.test"}));
    EXPECT_FALSE(coordinator->addressesFromAddressBook().contains("cole@example.test"));
    coordinator->clearAddressBookCache();
    EXPECT_EQ(coordinator->addressesFromAddressBook().value("cole@example.test"), "Cole");
}

TEST_F(ContactsTest, GroupsAndTheirMembers)
{
    writeCard("a.vcf", personCard("a", "Ada", "Brook", {"ada@example.test", "ada@home.test"}));
    writeCard("b.vcf", personCard("b", "", "", {"b@example.test"}));
    writeCard("c.vcf", personCard("c", "Cy", "", {}));
    // Members are named as "urn:uuid:a" here and as plain "b" and "a" in the next two groups; both
    // forms must lead to the card with that UID.
    writeCard("g1.vcf", groupCard("g1", "Team", {"urn:uuid:a", "urn:uuid:c"}));
    writeCard("g2.vcf", groupCard("g2", "Team", {"b"}));
    writeCard("g3.vcf", groupCard("g3", "Other", {"a"}));

    // Two groups of one name are listed twice, not merged.
    EXPECT_EQ(coordinator->groupsNamesFromAddressBook(), QStringList({"Team", "Team", "Other"}));
    // Members of both groups of the name; the first address only; none without an address;
    // no name leaves the text starting with a space.
    EXPECT_EQ(coordinator->addressesFromGroupWithName("Team"),
              QStringList({"Ada Brook <ada@example.test>", " <b@example.test>"}));
    // Group names are matched with case, and a name that matches no group gives an empty list, not
    // an error.
    EXPECT_TRUE(coordinator->addressesFromGroupWithName("team").isEmpty());
    EXPECT_TRUE(coordinator->addressesFromGroupWithName("Nobody").isEmpty());

    // Group names stay cached for the life of the coordinator, even across a clear.
    writeCard("g4.vcf", groupCard("g4", "Late", {"a"}));
    coordinator->clearAddressBookCache();
    EXPECT_FALSE(coordinator->groupsNamesFromAddressBook().contains("Late"));
    // The lookup by name does not go through the cached name list: "Late" is found although the
    // list still lacks it.
    EXPECT_EQ(coordinator->addressesFromGroupWithName("Late"),
              QStringList({"Ada Brook <ada@example.test>"}));
    // The name cache goes with its coordinator, so the new one reads g4.vcf too.
    makeCoordinator();
    EXPECT_TRUE(coordinator->groupsNamesFromAddressBook().contains("Late"));
}

// The cards are all written before the threads start, so the right answers are fixed at 30
// addresses and one group. However the reads and clears interleave, a reader that meets a
// half-filled or just emptied cache shows up as a wrong count.
TEST_F(ContactsTest, CachesAreSafeFromSeveralThreads)
{
    for (int i = 0; i < 30; ++i)
        writeCard(QStringLiteral("%1.vcf").arg(i),
                  personCard(QString::number(i), QStringLiteral("P%1").arg(i), "",
                             {QStringLiteral("p%1@example.test").arg(i)}));
    writeCard("g.vcf", groupCard("g", "All", {"1", "2"}));
    // The threads only count mismatches; the expectation itself is made once, on the main thread,
    // after they have ended.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                if (coordinator->addressesFromAddressBook().size() != 30)
                    ++wrong;
                if (coordinator->groupsNamesFromAddressBook() != QStringList{"All"})
                    ++wrong;
                // True for i = 0, 7, 14 and so on to 49: 8 clears a thread, 32 in all, spread
                // among the reads.
                if (i % 7 == 0)
                    coordinator->clearAddressBookCache();
            }
        });
    }
    // The threads use `wrong` and the coordinator by reference, so they must end before the count
    // is read and the fixture taken down.
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Adds a picture service to the contacts fixture: a local https server, and a fetcher that accepts
// its certificate. Tests put pictures on the server with serveAvatar and ask through fetchAsync
// (callback), fetchBlocking (worker thread) or the coordinator directly on the main thread. The
// request and download counts then show whether the service was asked at all.
class ContactPicturesTest : public test::ContactsFixture {
protected:
    void SetUp() override
    {
        test::ContactsFixture::SetUp();
        // Skipping in SetUp leaves out the test body, but TearDown still runs and drops the
        // coordinator the base class has made.
        if (!server.ok())
            GTEST_SKIP() << "no openssl tool to make a test certificate";
        defaults.setValue(Avatar::serviceBaseKey, server.url().toString());
        platform::AvatarFetcher::Options options;
        options.timeout = std::chrono::seconds(5);
        // The test certificate is not among the system's authorities, so without this the https
        // handshake would fail.
        options.extraCaCertificates = {server.certificate()};
        fetcher = std::make_shared<platform::AvatarFetcher>(options);
        // Set on the coordinator that the base SetUp made; a test that calls makeCoordinator again
        // would have to set the fetcher again.
        coordinator->setAvatarFetcher(fetcher);
    }
    void serveAvatar(const QString &email, const QByteArray &picture)
    {
        // Avatar builds the URL here, so the picture lies at the path it gives for this address;
        // the response is registered by path alone, without the query.
        const QUrl url = Avatar::getGravatarURL(email, server.url());
        server.setResponse(url.path(), {200, picture, false});
    }
    std::optional<QImage> fetchAsync(const QString &email)
    {
        // The outer optional says whether the callback has run, the inner one whether it brought a
        // picture. An answer of "no picture" thus ends the wait at once instead of looking like a
        // timeout.
        std::optional<std::optional<QImage>> answer;
        coordinator->getImageFromContactsOrGravatarForEmail(
            email, [&](std::optional<QImage> image) {
                // The answer is due on the main queue, whose events waitUntil serves below.
                EXPECT_TRUE(platform::DispatchQueue::main().isCurrent());
                answer = image;
            });
        EXPECT_TRUE(waitUntil([&] { return answer.has_value(); }));
        return answer ? *answer : std::nullopt;
    }
    // The blocking form, from a thread other than the main one.
    std::optional<QImage> fetchBlocking(const QString &email)
    {
        std::optional<QImage> image;
        std::atomic<bool> done{false};
        // The main thread goes on serving events while the worker blocks, so a fetch that needs
        // the main thread can finish. `image` is read only after the join, when the worker no
        // longer writes it.
        std::thread thread([&] {
            image = coordinator->getImageFromContactsOrGravatarForEmail(email);
            done = true;
        });
        EXPECT_TRUE(waitUntil([&] { return done.load(); }));
        thread.join();
        return image;
    }

    test::HttpsTestServer server;
    std::shared_ptr<platform::AvatarFetcher> fetcher;
};

TEST_F(ContactPicturesTest, AddressBookPictureComesFirstWhateverTheCase)
{
    // Red in the book, blue on the service, and the address spelled differently in each place, so
    // a red pixel proves both the order of the sources and the match without case.
    writeCard("p.vcf", personCard("p", "Pia", "", {"Pia@Example.TEST"}, png(Qt::red)));
    serveAvatar("pia@example.test", png(Qt::blue));

    const auto data = coordinator->getImageforEmail("pia@example.test");
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(QImage::fromData(*data).pixelColor(0, 0), QColor(Qt::red));
    const auto image = coordinator->getImageFromContactsOrGravatarForEmail("pia@example.test");
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->pixelColor(0, 0), QColor(Qt::red));
    ASSERT_TRUE(fetchAsync("PIA@example.test").has_value());
    // None of the three calls above may reach the service once the book has a picture.
    EXPECT_EQ(server.totalRequests(), 0);
    EXPECT_FALSE(coordinator->getImageforEmail("nobody@example.test").has_value());
}

TEST_F(ContactPicturesTest, AvatarServiceIsAskedOffTheMainThreadOnly)
{
    serveAvatar("zoe@example.test", png(Qt::green));

    // The main thread never waits: no picture now, the download starts for later.
    EXPECT_FALSE(
        coordinator->getImageFromContactsOrGravatarForEmail(" Zoe@Example.test ").has_value());
    // The request is counted before the picture has been taken in, so a second wait asks again
    // until the main thread gets it.
    ASSERT_TRUE(waitUntil([&] { return server.totalRequests() == 1; }));
    ASSERT_TRUE(waitUntil([&] {
        return coordinator->getImageFromContactsOrGravatarForEmail("zoe@example.test").has_value();
    }));
    const auto image = fetchAsync("zoe@example.test");
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->pixelColor(0, 0), QColor(Qt::green));
    EXPECT_EQ(server.totalRequests(), 1);
    for (const QUrl &url : server.requestedUrls())
        EXPECT_EQ(url.query(), "s=512&d=404");

    // No picture anywhere: nothing, by either road.
    EXPECT_FALSE(fetchAsync("nobody@example.test").has_value());
    EXPECT_FALSE(fetchBlocking("other@example.test").has_value());
    // An address that is empty must still be answered, or fetchAsync would wait out its time and
    // fail.
    EXPECT_FALSE(fetchAsync(QString()).has_value());

    // An address not asked for before, so the blocking form has to download the picture itself and
    // cannot reuse an earlier one.
    serveAvatar("yan@example.test", png(Qt::yellow));
    const auto blocking = fetchBlocking("yan@example.test");
    ASSERT_TRUE(blocking.has_value());
    EXPECT_EQ(blocking->pixelColor(0, 0), QColor(Qt::yellow));
}

TEST_F(ContactPicturesTest, PlainHttpServiceIsNeverAsked)
{
    // Host and port stay those of the running server; the scheme is the only thing that can keep
    // the request back.
    QUrl plain = server.url();
    plain.setScheme("http");
    defaults.setValue(Avatar::serviceBaseKey, plain.toString());
    serveAvatar("zoe@example.test", png(Qt::green));
    EXPECT_FALSE(fetchAsync("zoe@example.test").has_value());
    EXPECT_FALSE(fetchBlocking("zoe@example.test").has_value());
    // The fetcher's own count shows that no download was even begun; the server's alone might miss
    // a plain request that failed on its https port.
    EXPECT_EQ(fetcher->downloadCount(), 0);
    EXPECT_EQ(server.totalRequests(), 0);
}

TEST_F(ContactPicturesTest, NoServiceSetAsksNobody)
{
    serveAvatar("zoe@example.test", png(Qt::green));
    for (const char *none : {"", " "}) {
        SCOPED_TRACE(none);
        defaults.setValue(Avatar::serviceBaseKey, QString::fromUtf8(none));
        // All three roads are tried for each setting: directly on the main thread, by callback,
        // and blocking on a worker.
        EXPECT_FALSE(coordinator->getImageFromContactsOrGravatarForEmail("zoe@example.test"));
        EXPECT_FALSE(fetchAsync("zoe@example.test").has_value());
        EXPECT_FALSE(fetchBlocking("zoe@example.test").has_value());
    }
    // Checked after the loop, so the zeros cover both settings.
    EXPECT_EQ(fetcher->downloadCount(), 0);
    EXPECT_EQ(server.totalRequests(), 0);
    // The address book's pictures still show.
    writeCard("z.vcf", personCard("z", "Zoe", "", {"zoe@example.test"}, png(Qt::red)));
    // The card is written only after the loop, where it would have supplied a picture. It is found
    // without clearAddressBookCache, so the earlier misses must not stick.
    const auto image = fetchAsync("zoe@example.test");
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->pixelColor(0, 0), QColor(Qt::red));
}

} // namespace
} // namespace tarnwick
