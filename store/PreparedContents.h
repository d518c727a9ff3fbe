#pragma once

#include <QString>

namespace tarnwick {

namespace maillib {
class MessageParser;
}

// What saving a parsed message derives from its text alone. Made on any thread, so that a
// batch's parse workers carry the work and the serial save on the context's queue only stores
// the results.
struct PreparedContents {
    // The raw message as UTF-8 text; null when it is not valid UTF-8.
    QString original;
    QString preview;

    // With `ahead` (a worker parsing for a later save), the texts the save stores are also
    // made into the form the file keeps (platform::PreparedTexts).
    static PreparedContents of(const maillib::MessageParser &parsed, bool ahead = false);
};

} // namespace tarnwick
