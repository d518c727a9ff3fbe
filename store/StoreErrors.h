#pragma once

#include "platform/Error.h"

#include <QLatin1String>

namespace tarnwick {

// The store service's own errors, in the domain "Store".
struct StoreErrors {
    static constexpr QLatin1String domain{"Store"};
    enum Code {
        // The contexts have not been handed over yet, or are gone.
        NotOpen = 1,
        // The writer context did not write the store file within the caller's bound.
        WriteTimedOut = 2,
        // A folder record could be neither found nor made.
        FolderUnavailable = 3,
    };

    static Error make(Code code, const QString &description)
    {
        return Error{QString(domain), code, description};
    }
};

} // namespace tarnwick
