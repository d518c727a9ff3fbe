#pragma once

namespace tarnwick::platform {

// While any hold exists the allocator keeps the pages the program frees for reuse, instead of
// handing them back to the system a second after their last use. A sync frees and takes back
// hundreds of megabytes over seconds: handed back in between, the same pages came straight
// back as fresh ones, which the system zeroes, and the handing back and the zeroing took a
// fifth of the sync's processor time. Holds nest; the last one to go restores the usual
// handing back. Without an allocator that can be told (a program that did not call
// configureAllocator(), a sanitizer build) a hold does nothing. Any thread.
class FreedPagesHold final {
public:
    FreedPagesHold();
    ~FreedPagesHold();
    FreedPagesHold(const FreedPagesHold &) = delete;
    FreedPagesHold &operator=(const FreedPagesHold &) = delete;

    // How the allocator is told: `keep` true when the first hold is taken, false when the last
    // one goes. Set once by the allocator's configuration, before any hold.
    using Keeper = void (*)(bool keep);
    static void setKeeper(Keeper keeper);
    // Holds that exist now.
    static int count();
};

} // namespace tarnwick::platform
