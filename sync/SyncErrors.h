#pragma once

#include "platform/Error.h"

#include <QLatin1String>

namespace tarnwick {

// The coordinator's own errors. The domains and numbers are what the shell has always been
// handed, so they never change.
struct SyncErrors {
    // "Not connected": a sync or move asked for while the network is away.
    static constexpr QLatin1String offlineDomain{"world"};
    static constexpr int offlineCode = 200;

    static constexpr QLatin1String domain{"org.tarnwick.sync"};
    enum Code {
        // The account has no session: its log-in failed.
        CannotLogIn = 1,
        // A folder that received mail while it was being emptied is kept.
        FolderKeptNotEmpty = 2,
    };

    static Error offline(const QString &description)
    {
        return Error{QString(offlineDomain), offlineCode, description};
    }
    static Error make(Code code, const QString &description)
    {
        return Error{QString(domain), code, description};
    }
};

} // namespace tarnwick
