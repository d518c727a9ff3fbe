#pragma once

#include "app/AppDelegate.h"

#include <memory>

namespace tarnwick {

class ComposePageText;

// The shell's compose-window factory as the compose folder fills it in: the sender check on
// the accounts' From entries, real compose windows given their presets in the factory's
// order, and the kept compose page text. Main thread, except the page text (any thread).
class ComposeShellHooks final {
public:
    static AppDelegate::ComposeHooks hooks(std::shared_ptr<ComposePageText> page);
    // A compose window with the presets, shown; it leaves the hub's list when it closes and
    // is deleted after that.
    static ComposeWindow *openWindow(AppDelegate &hub, const AppDelegate::ComposePresets &presets);

    ComposeShellHooks() = delete;
};

} // namespace tarnwick
