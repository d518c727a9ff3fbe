/*
 * Gives the base operation its two mail-specific parts: where the completion is delivered, with a
 * reply queue taking precedence over the guard, and the error that stands for cancellation.
 */
#include "MailOperation.h"

#include "ErrorPolicy.h"

namespace tarnwick::maillib {

MailOperation::MailOperation(QPointer<QObject> guard)
    : platform::Operation(platform::ReplyTo::main(std::move(guard)),
                          mailError(ErrorCode::Cancelled))
{
}

MailOperation::MailOperation(const OperationOptions &options)
    : platform::Operation(options.replyQueue ? platform::ReplyTo(*options.replyQueue)
                                             : platform::ReplyTo::main(options.guard),
                          mailError(ErrorCode::Cancelled))
{
}

} // namespace tarnwick::maillib
