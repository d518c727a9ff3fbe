#pragma once

#include <QString>

namespace tarnwick {

// What the contact texts read of a contact record. The store's contact record implements it;
// read on its context's queue only.
class ContactInterface {
public:
    virtual ~ContactInterface() = default;

    // The lower-cased address; may be empty.
    virtual QString email() const = 0;
    // A display name seen for the address; may be empty.
    virtual QString name() const = 0;
};

} // namespace tarnwick
