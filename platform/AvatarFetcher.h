#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QLatin1String>
#include <QList>
#include <QSslCertificate>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

namespace tarnwick::platform {

class DispatchQueue;

// Fetches small pictures (avatars) from web services: over https only, on a network thread of
// its own (never the main thread), each request bounded by a time-out and a size limit. Answers
// with a picture or with none (HTTP 404 or any other status) are cached for the life of the
// instance, most recent first; failures (time-out, network, TLS) are not, so a later request
// tries again. Concurrent requests for one URL share one download. Safe from any thread.
class AvatarFetcher final {
public:
    static constexpr QLatin1String errorDomain{"AvatarFetcher"};
    enum Code {
        NotHttps = 1,
        OnMainThread = 2,
        TimedOut = 3,
        NetworkFailed = 4,
        TooLarge = 5,
        Cancelled = 6,
    };

    struct Options {
        std::chrono::milliseconds timeout{5000};
        qsizetype maximumBytes = 4 * 1024 * 1024;
        qsizetype cacheEntries = 512;
        // Trusted in addition to the system's CAs (tests).
        QList<QSslCertificate> extraCaCertificates;
    };

    // What the service said: its HTTP status and, for 200, the body.
    struct Answer {
        int httpStatus = 0;
        QByteArray data;
        bool hasPicture() const { return httpStatus == 200 && !data.isEmpty(); }
    };
    using Done = std::function<void(Result<Answer>)>;

    explicit AvatarFetcher(Options options);
    AvatarFetcher();
    // Pending requests end with Cancelled.
    ~AvatarFetcher();
    AvatarFetcher(const AvatarFetcher &) = delete;
    AvatarFetcher &operator=(const AvatarFetcher &) = delete;

    // `done` runs exactly once on `replyQueue` (which must outlive the request), never inside
    // this call.
    void fetch(const QUrl &url, const DispatchQueue &replyQueue, Done done);
    // Waits for the answer; refused (OnMainThread) on the main thread, which must never wait
    // on the network.
    Result<Answer> fetchAndWait(const QUrl &url);
    // Whether the service answers the URL with 404 ("no picture"); no on failure, on a
    // non-https URL and on the main thread. Blocks for up to the time-out.
    bool returns404(const QUrl &url);
    // The cached answer, without asking the network; any thread.
    std::optional<Answer> cachedAnswer(const QUrl &url) const;

    // Downloads started so far (cache hits and shared downloads not counted).
    int downloadCount() const;

    // The cache and the network thread, shared with downloads still running.
    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace tarnwick::platform
