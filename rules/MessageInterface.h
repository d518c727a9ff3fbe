#pragma once

#include <QString>

namespace tarnwick {

// What the mail rules read of a message record: where it is filed. The store's message
// record implements it; both answers are empty for a message without a folder (or a folder
// without an account).
class MessageInterface {
public:
    virtual ~MessageInterface() = default;

    // The local path of the message's folder.
    virtual QString folderPath() const = 0;
    // The address of the account that owns the message's folder.
    virtual QString folderAccountAddress() const = 0;
};

} // namespace tarnwick
