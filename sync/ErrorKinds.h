#pragma once

#include "platform/Error.h"

namespace tarnwick {

// What an engine error means for whoever must react to it: the coordinator deciding whether
// to try again, and the windows choosing what the user reads. The set is closed: every error
// of every engine domain falls in exactly one kind.
enum class ErrorKind {
    // The network or the server cannot be reached.
    Offline,
    // May succeed on a later attempt without any change of settings.
    Retryable,
    // The server refused the user name, password or token, or the account has none.
    Authentication,
    // The server, its certificate or the account settings do not fit.
    Settings,
    // The server answered and refused the command or the message.
    ServerRefused,
    // The caller cancelled the operation.
    Cancelled,
    // Something on this machine: the store, the keychain, a file.
    Local,
};

// The one classification of engine errors, on the mail library's policy (meansOffline,
// isRetryable) and the named codes of each domain's owner. An unknown domain is Local.
ErrorKind errorKind(const Error &error);

// The server refused another connection for this user: the sessions are dropped before the
// next attempt, so that it does not meet the same limit.
bool needsFewerConnections(const Error &error);

const char *errorKindName(ErrorKind kind);

} // namespace tarnwick
