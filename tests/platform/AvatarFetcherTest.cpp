/*
 * Runs the avatar fetcher against a local HTTPS server and checks its answers, cache, limits and
 * errors. The fixture gives each test a fresh server, so request counts start from zero, and
 * compares them with the fetcher's own download count to tell cached answers from new downloads.
 * Asynchronous fetches are started and answered on the main queue, while the blocking calls are
 * sent to a second thread because the fetcher refuses them on the main one.
 */
#include "platform/AvatarFetcher.h"

#include "platform/Dispatch.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>
#include <optional>
#include <thread>

namespace tarnwick::platform {
namespace {

using test::HttpsTestServer;
using test::waitUntil;
using namespace std::chrono_literals;

// 8 + 100 = 108 bytes, far below the 16 * 1024 limit set in options().
const QByteArray kPicture = QByteArray::fromHex("89504e470d0a1a0a") + QByteArray(100, 'p');

class AvatarFetcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!server.ok())
            GTEST_SKIP() << "no openssl tool to make a test certificate";
        server.setResponse("/avatar/known", {200, kPicture, false});
        // Requests for this path are expected to end by timeout or cancellation, not with an
        // answer.
        server.setResponse("/avatar/silent", {200, {}, true});
        // 64 KiB is four times the limit in options(), so this body must be refused.
        server.setResponse("/avatar/huge", {200, QByteArray(64 * 1024, 'h'), false});
        server.setResponse("/avatar/broken", {500, "oops", false});
    }

    AvatarFetcher::Options options(std::chrono::milliseconds timeout = 5s) const
    {
        AvatarFetcher::Options o;
        o.timeout = timeout;
        o.maximumBytes = 16 * 1024;
        // The server's certificate is made for the test, so without this entry the connection is
        // refused, as the untrusting fetcher below shows.
        o.extraCaCertificates = {server.certificate()};
        return o;
    }

    // Fetches on the main queue and waits for the one answer.
    static std::optional<Result<AvatarFetcher::Answer>> fetch(AvatarFetcher &fetcher,
                                                              const QUrl &url)
    {
        std::optional<Result<AvatarFetcher::Answer>> answer;
        int calls = 0;
        // The callback runs on the main thread, the same one that waits below, so the captured
        // locals need no lock.
        fetcher.fetch(url, DispatchQueue::main(), [&](Result<AvatarFetcher::Answer> result) {
            EXPECT_TRUE(DispatchQueue::main().isCurrent());
            ++calls;
            answer = result;
        });
        EXPECT_FALSE(answer.has_value()); // never inside the call
        EXPECT_TRUE(waitUntil([&] { return calls > 0; }));
        // The wait ends at the first call; this check then catches a callback that was run twice
        // by that time.
        EXPECT_EQ(calls, 1);
        return answer;
    }

    // Runs `work` on another thread while the main thread serves requests.
    template<class F>
    static auto offMain(F work)
    {
        // The optional lets the result type do without a default constructor.
        std::optional<decltype(work())> result;
        std::atomic<bool> done{false};
        std::thread thread([&] {
            result = work();
            // Set after the result is stored, so a true flag means the work is finished.
            done = true;
        });
        // Joining straight away would block the main thread, which has to keep serving the request
        // the work is waiting for.
        EXPECT_TRUE(waitUntil([&] { return done.load(); }));
        thread.join();
        return *result;
    }

    HttpsTestServer server;
};

TEST_F(AvatarFetcherTest, FetchesPicturesAndNoPictureAnswersOnceEach)
{
    AvatarFetcher fetcher(options());
    auto found = fetch(fetcher, server.url("/avatar/known?s=512&d=404"));
    ASSERT_TRUE(found && found->ok()) << (found ? found->error().description.toStdString() : "");
    EXPECT_EQ(found->value().httpStatus, 200);
    EXPECT_EQ(found->value().data, kPicture);
    EXPECT_TRUE(found->value().hasPicture());

    auto missing = fetch(fetcher, server.url("/avatar/nobody?s=512&d=404"));
    // A 404 is a successful result without a picture, not an error.
    ASSERT_TRUE(missing && missing->ok());
    EXPECT_EQ(missing->value().httpStatus, 404);
    EXPECT_FALSE(missing->value().hasPicture());

    // Both answers come from the cache from now on.
    fetch(fetcher, server.url("/avatar/known?s=512&d=404"));
    // Asked off the main thread because returns404 answers false on the main one, whatever the
    // server would say.
    EXPECT_TRUE(
        offMain([&] { return fetcher.returns404(server.url("/avatar/nobody?s=512&d=404")); }));
    // Four lookups so far, but one request per address: the repeated ones were answered from the
    // cache.
    EXPECT_EQ(server.totalRequests(), 2);
    EXPECT_EQ(fetcher.downloadCount(), 2);
    EXPECT_TRUE(fetcher.cachedAnswer(server.url("/avatar/known?s=512&d=404")).has_value());

    // Other statuses are answers, but not kept.
    auto broken = fetch(fetcher, server.url("/avatar/broken"));
    ASSERT_TRUE(broken && broken->ok());
    EXPECT_EQ(broken->value().httpStatus, 500);
    EXPECT_FALSE(broken->value().hasPicture());
    EXPECT_FALSE(fetcher.cachedAnswer(server.url("/avatar/broken")).has_value());
}

TEST_F(AvatarFetcherTest, RefusesPlainHttpAndTheMainThread)
{
    AvatarFetcher fetcher(options());
    QUrl plain = server.url("/avatar/known");
    // Host, port and path stay the same, so the scheme alone causes the refusal.
    plain.setScheme("http");
    auto refused = fetch(fetcher, plain);
    ASSERT_TRUE(refused && !refused->ok());
    EXPECT_EQ(refused->error().code, AvatarFetcher::NotHttps);
    // This address is not HTTPS either, yet the error names the thread: on the main thread that
    // check wins. The same kind of call made off it, further down, reports NotHttps.
    EXPECT_EQ(fetcher.fetchAndWait(QUrl("file:///etc/passwd")).error().code,
              AvatarFetcher::OnMainThread);

    const Result<AvatarFetcher::Answer> onMain = fetcher.fetchAndWait(server.url("/avatar/known"));
    ASSERT_FALSE(onMain.ok());
    EXPECT_EQ(onMain.error().code, AvatarFetcher::OnMainThread);
    EXPECT_FALSE(fetcher.returns404(server.url("/avatar/nobody")));
    EXPECT_EQ(offMain([&] { return fetcher.fetchAndWait(plain).error().code; }),
              AvatarFetcher::NotHttps);
    // Every refusal above came before a request reached the server.
    EXPECT_EQ(server.totalRequests(), 0);
}

TEST_F(AvatarFetcherTest, FailuresAreBoundedAndNotCached)
{
    // The short timeout keeps the two waits on the silent path brief.
    AvatarFetcher fetcher(options(300ms));
    auto silent = fetch(fetcher, server.url("/avatar/silent"));
    ASSERT_TRUE(silent && !silent->ok());
    EXPECT_EQ(silent->error().code, AvatarFetcher::TimedOut);
    // A failure is no "no picture" answer, and a later request tries again.
    EXPECT_FALSE(offMain([&] { return fetcher.returns404(server.url("/avatar/silent")); }));
    // One request from fetch and one from returns404: the timeout was not remembered.
    EXPECT_EQ(server.requests("/avatar/silent"), 2);

    auto huge = fetch(fetcher, server.url("/avatar/huge"));
    ASSERT_TRUE(huge && !huge->ok());
    EXPECT_EQ(huge->error().code, AvatarFetcher::TooLarge);

    // A certificate the system does not trust is refused.
    AvatarFetcher untrusting(AvatarFetcher::Options{});
    auto untrusted = fetch(untrusting, server.url("/avatar/known"));
    ASSERT_TRUE(untrusted && !untrusted->ok());
    EXPECT_EQ(untrusted->error().code, AvatarFetcher::NetworkFailed);
    EXPECT_FALSE(untrusting.cachedAnswer(server.url("/avatar/known")).has_value());
}

TEST_F(AvatarFetcherTest, ConcurrentRequestsShareOneDownloadAndDestructionCancels)
{
    AvatarFetcher fetcher(options());
    int answers = 0;
    // The loop holds the main thread, so no answer can be delivered until all five requests have
    // been made.
    for (int i = 0; i < 5; ++i) {
        fetcher.fetch(server.url("/avatar/known"), DispatchQueue::main(),
                      [&](Result<AvatarFetcher::Answer> result) {
                          EXPECT_TRUE(result.ok() && result.value().data == kPicture);
                          ++answers;
                      });
    }
    ASSERT_TRUE(waitUntil([&] { return answers == 5; }));
    EXPECT_EQ(fetcher.downloadCount(), 1);
    EXPECT_EQ(server.requests("/avatar/known"), 1);

    // Declared outside the block because the callback may write to it after the fetcher is gone.
    std::optional<Result<AvatarFetcher::Answer>> pending;
    {
        AvatarFetcher going(options());
        going.fetch(server.url("/avatar/silent"), DispatchQueue::main(),
                    [&](Result<AvatarFetcher::Answer> result) { pending = result; });
        // Waiting for the request to arrive makes sure that the destructor meets a download in
        // progress, not one that has yet to start.
        ASSERT_TRUE(waitUntil([&] { return server.requests("/avatar/silent") == 1; }));
    }
    // Destroying the fetcher does not drop the callback: it still gets its one result, with the
    // Cancelled error.
    ASSERT_TRUE(waitUntil([&] { return pending.has_value(); }));
    ASSERT_FALSE(pending->ok());
    EXPECT_EQ(pending->error().code, AvatarFetcher::Cancelled);
}

} // namespace
} // namespace tarnwick::platform
