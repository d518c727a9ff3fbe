#pragma once

#include "maillib/net/ErrorPolicy.h"
#include "maillib/net/ImapSession.h"
#include "maillib/net/MailOperation.h"
#include "tests/support/Wait.h"

#include <QRegularExpression>

#include <gtest/gtest.h>
#include <optional>

namespace tarnwick::test {

// Collects the one completion of an operation and checks that it comes exactly once.
template<class T>
struct Outcome {
    std::optional<T> value;
    int calls = 0;

    auto callback()
    {
        return [this](T result) {
            ++calls;
            value.emplace(std::move(result));
        };
    }
    bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        return waitUntil([this] { return calls > 0; }, timeout);
    }
};

inline int codeOf(const Status &status)
{
    return status ? status->code : 0;
}

template<class T>
int codeOf(const Result<T> &result)
{
    return result.ok() ? 0 : result.error().code;
}

inline int code(maillib::ErrorCode code)
{
    return static_cast<int>(code);
}

// Lines of the server's continuation to IDLE ("+ idling") in the session's transcript: one
// per IDLE the server accepted.
inline int idlesAccepted(const maillib::ImapSession &session)
{
    static const QRegularExpression accepted(QStringLiteral("^S: \\+ idling"),
                                             QRegularExpression::MultilineOption);
    return int(session.protocolLog().count(accepted));
}

// Commands of that name (tagged or, like DONE, not) in the session's transcript.
inline int commandsSent(const maillib::ImapSession &session, const QString &command)
{
    const QRegularExpression sent(QStringLiteral("^C: (\\S+ )?%1$").arg(command),
                                  QRegularExpression::MultilineOption);
    return int(session.protocolLog().count(sent));
}

} // namespace tarnwick::test
