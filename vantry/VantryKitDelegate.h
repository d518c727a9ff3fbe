#pragma once

namespace tarnwick {

// Hears the Vantry client's sign-in changes: YES after a sign-in that gave a token, NO after
// every failed sign-in and after signing out. Main thread.
class VantryKitDelegate {
public:
    virtual ~VantryKitDelegate() = default;
    virtual void loggedInStatusChanged(bool loggedIn) = 0;
};

} // namespace tarnwick
