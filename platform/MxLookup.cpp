/*
 * Asks the system resolver for a domain's MX records, either blocking or as a race that ends in
 * one reply. start() runs the resolver on a worker thread and sets a timer on the reply queue;
 * both end in the same closure, and an atomic flag lets the first one through. The time-out does
 * not interrupt the worker, whose late result is simply dropped.
 */
#include "platform/MxLookup.h"

#include <algorithm>
#include <arpa/nameser.h>
#include <atomic>
#include <memory>
#include <netinet/in.h>
#include <resolv.h>

namespace tarnwick::platform {
namespace {

constexpr int answerBufferSize = 512;
constexpr int nameBufferSize = 4096;

MxLookup::Hosts parseAnswer(const unsigned char *answer, int length)
{
    ns_msg message;
    if (ns_initparse(answer, length, &message) < 0)
        return std::nullopt;
    QStringList hosts;
    const int count = ns_msg_count(message, ns_s_an);
    // A record that cannot be read or is not an MX, such as a CNAME listed first, is skipped, so
    // it does not cost the others.
    for (int i = 0; i < count; ++i) {
        ns_rr record;
        if (ns_parserr(&message, ns_s_an, i, &record) < 0)
            continue;
        if (ns_rr_class(record) != ns_c_in || ns_rr_type(record) != ns_t_mx)
            continue;
        // RFC 1035 3.3.9: a 16-bit preference, then the exchange's (compressed) name.
        if (ns_rr_rdlen(record) < 3)
            continue;
        char name[nameBufferSize];
        // Compressed names refer to offsets from the start of the message, so the expansion needs
        // the whole message's bounds. The + 2 steps over the preference.
        if (dn_expand(ns_msg_base(message), ns_msg_end(message), ns_rr_rdata(record) + 2, name,
                      sizeof name) < 0)
            continue;
        hosts.append(QString::fromUtf8(name));
    }
    if (hosts.isEmpty())
        return std::nullopt;
    return hosts;
}

} // namespace

MxLookup::Hosts MxLookup::lookup(const QString &domain, std::chrono::milliseconds timeout)
{
    if (domain.isEmpty())
        return std::nullopt;
    struct __res_state state {};
    if (res_ninit(&state) != 0)
        return std::nullopt;
    // retrans counts whole seconds: 1,500 ms rounds up to 2, and 0 is lifted to 1.
    state.retrans = std::max(1, int(std::chrono::ceil<std::chrono::seconds>(timeout).count()));
    state.retry = 1;
    unsigned char answer[answerBufferSize];
    const QByteArray name = domain.toUtf8();
    const int length =
        res_nsearch(&state, name.constData(), ns_c_in, ns_t_mx, answer, sizeof answer);
    res_nclose(&state);
    if (length < 0)
        return std::nullopt;
    // A truncated answer reports its full length; parse only what the buffer holds.
    return parseAnswer(answer, std::min(length, answerBufferSize));
}

void MxLookup::start(const QString &domain, std::chrono::milliseconds timeout,
                     DispatchQueue &replyQueue, QPointer<QObject> guard, Done done,
                     Resolver resolver)
{
    struct Pending {
        std::atomic_bool answered{false};
        Done done;
    };
    auto pending = std::make_shared<Pending>();
    pending->done = std::move(done);
    // Recorded now because at delivery a null guard could mean either that none was given or that
    // its object is gone.
    const bool guarded = !guard.isNull();
    auto answer = [pending, &replyQueue, guard, guarded](Hosts hosts) {
        if (pending->answered.exchange(true))
            return;
        auto deliver = [pending, hosts = std::move(hosts)] {
            // Moved out so that what the callback captured is released after the call, although
            // the timer's closure may hold Pending for longer.
            Done done = std::move(pending->done);
            done(hosts);
        };
        if (guarded)
            replyQueue.async(guard, std::move(deliver));
        else
            replyQueue.async(std::move(deliver));
    };
    if (!resolver)
        resolver = [timeout](const QString &name) { return lookup(name, timeout); };
    DispatchQueue::global().async(
        [answer, domain, resolver = std::move(resolver)] { answer(resolver(domain)); });
    replyQueue.after(timeout, [answer] { answer(std::nullopt); });
}

} // namespace tarnwick::platform
