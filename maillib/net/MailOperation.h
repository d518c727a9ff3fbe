#pragma once

#include "platform/Error.h"
#include "platform/Operation.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>

namespace tarnwick::maillib {

// How an operation is queued and where its completion may go.
struct OperationOptions {
    // Runs ahead of every operation that is not urgent (in order among urgent ones).
    bool urgent = false;
    // When set, the completion is dropped if this object is gone by the time it would run.
    // It must live on the main thread.
    QPointer<QObject> guard;
    // When set, the completion runs on this queue instead of the main thread, and `guard` is
    // not looked at (it could not be checked safely there): the caller checks what it needs.
    // For work whose answer goes on on a queue of its own, without a stop on the main thread.
    const platform::DispatchQueue *replyQueue = nullptr;
    // Operations that share a pass id (ImapSession::newPass(), 0 for none) are one pass of
    // work on a folder: a folder already open on a connection is checked for other clients'
    // changes before the pass's first command there, not before each one.
    std::uint64_t pass = 0;
};

// The handle of one queued IMAP or SMTP operation: the engine's operation shape (see
// platform::Operation), its completion posted to the main thread (or the options' reply queue)
// and cancelled with the mail library's Cancelled error.
class MailOperation final : public platform::Operation {
public:
    explicit MailOperation(QPointer<QObject> guard);
    explicit MailOperation(const OperationOptions &options);
};

using MailOperationRef = std::shared_ptr<MailOperation>;

// Completion types: the result or the error that replaced it.
template<class T>
using Completion = std::function<void(Result<T>)>;
using StatusCompletion = std::function<void(Status)>;

} // namespace tarnwick::maillib
