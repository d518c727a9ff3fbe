#pragma once

#include "platform/Error.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace tarnwick::maillib {

// How an operation is queued and where its completion may go.
struct OperationOptions {
    // Runs ahead of every operation that is not urgent (in order among urgent ones).
    bool urgent = false;
    // When set, the completion is dropped if this object is gone by the time it would run.
    // It must live on the main thread.
    QPointer<QObject> guard;
    // Operations that share a pass id (ImapSession::newPass(), 0 for none) are one pass of
    // work on a folder: a folder already open on a connection is checked for other clients'
    // changes before the pass's first command there, not before each one.
    std::uint64_t pass = 0;
};

// The handle of one queued IMAP or SMTP operation. Its completion runs exactly once, always
// posted to the main thread, never inside the call that started it: with the result, with
// the error that stopped it, or with a Cancelled error after cancel().
class MailOperation final {
public:
    explicit MailOperation(QPointer<QObject> guard);

    // Any thread. A waiting operation never runs; a running one is told to stop where it
    // can (IDLE ends at once) and its late result is dropped.
    void cancel();
    bool isCancelled() const { return m_cancelled.load(); }
    bool isFinished() const { return m_finished.load(); }

    // For sessions: claims the single completion; false when it was already delivered.
    bool claim();
    // Posts `task` to the main queue (guarded).
    void post(std::function<void()> task) const;
    // For sessions: what a failure delivers, and what cancel() must also do.
    void setFailure(std::function<void(Error)> deliver);
    void setCancelHook(std::function<void()> hook);
    // Claims the completion and delivers `error` through the failure path.
    void fail(Error error);
    const std::atomic<bool> &cancelledFlag() const { return m_cancelled; }

private:
    QPointer<QObject> m_guard;
    bool m_hasGuard;
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_finished{false};
    std::mutex m_mutex;
    std::function<void(Error)> m_failure;
    std::function<void()> m_cancelHook;
};

using MailOperationRef = std::shared_ptr<MailOperation>;

// Completion types: the result or the error that replaced it.
template<class T>
using Completion = std::function<void(Result<T>)>;
using StatusCompletion = std::function<void(Status)>;

} // namespace tarnwick::maillib
