#pragma once

#include "platform/objectstore/Predicate.h"

#include <QString>

namespace tarnwick {

// Folder-path matching that ignores the namespace prefix and the delimiter: the path's
// components joined by "?" (any one separator), standing at the start of the stored path or
// right after a "/" or "." (so "Lists/Work" finds "INBOX.Lists.Work" but not
// "INBOX.MyLists.Work"). Every component matches literally: a folder named "a*b" or "?"
// matches only a folder of that name. Stateless; any thread.
class FolderPattern final {
public:
    enum class Extent {
        // The folder itself.
        Folder,
        // The folder and everything under it, not a sibling whose name merely starts the
        // same ("Workshop" for "Work").
        FolderAndBelow,
        // Anything that starts with the path.
        Prefix,
    };

    static platform::Predicate like(const QString &keyPath, const QString &path, Extent extent,
                                    platform::Predicate::Options options);

    FolderPattern() = delete;
};

} // namespace tarnwick
