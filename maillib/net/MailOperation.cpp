#include "MailOperation.h"

#include "ErrorPolicy.h"

namespace tarnwick::maillib {

MailOperation::MailOperation(QPointer<QObject> guard)
    : platform::Operation(platform::ReplyTo::main(std::move(guard)),
                          mailError(ErrorCode::Cancelled))
{
}

} // namespace tarnwick::maillib
