#pragma once

// A compose window that keeps what the shell's factory gave it, for the tests of the factory
// and of the ways into it.

#include "app/AppDelegate.h"
#include "app/ComposeWindow.h"

#include <QWidget>

#include <memory>
#include <vector>

namespace tarnwick::test {

class RecordedComposeWindow final : public ComposeWindow {
public:
    explicit RecordedComposeWindow(const AppDelegate::ComposePresets &presets)
        : presets(presets)
    {
        widget.resize(300, 200);
        widget.show();
    }
    QWidget *window() const override { return const_cast<QWidget *>(&widget); }
    bool capturesEvent(QKeyEvent *) override { return false; }
    Draft *draft() const override { return presets.draft; }

    AppDelegate::ComposePresets presets;
    QWidget widget;
};

// Factory hooks that make recorded windows into `windows`, with a sender while `hasSender`.
struct RecordedComposeWindows {
    void install(AppDelegate::Setup &setup)
    {
        setup.compose.hasSender = [this](AppDelegate &) { return hasSender; };
        setup.compose.open = [this](AppDelegate &, const AppDelegate::ComposePresets &presets) {
            windows.push_back(std::make_unique<RecordedComposeWindow>(presets));
            return windows.back().get();
        };
    }
    bool hasSender = true;
    std::vector<std::unique_ptr<RecordedComposeWindow>> windows;
};

} // namespace tarnwick::test
