#pragma once

namespace tarnwick {

class TarnwickService;

// The preferences window as the shell drives it. This base is the stand-in until the
// preferences issue lands: it remembers the pane it was asked to show. Main thread.
class PreferencesWindow {
public:
    static constexpr int kAccountsPane = 1;

    virtual ~PreferencesWindow() = default;

    // Builds the window once; later calls do nothing.
    virtual void build(TarnwickService &engine) {}
    // Shows the window with the pane at `index` selected.
    virtual void open(int index) { m_openedPane = index; }
    // Shows the window with the pane it shows (the first before any).
    virtual void showWindow() { open(m_openedPane < 0 ? 0 : m_openedPane); }
    // The pane last asked for; -1 before the first.
    int openedPane() const { return m_openedPane; }

private:
    int m_openedPane = -1;
};

} // namespace tarnwick
