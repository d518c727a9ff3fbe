#pragma once

#include "app/PreferencesWindow.h"
#include "preferences/AdvancedPreferencesViewController.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QTabWidget;

namespace tarnwick {

namespace platform {
class OAuth2Client;
}

// The preferences window the shell builds once and shows: for now its Accounts pane with the
// add button, which opens the add-account sheets (the account list, the General and
// Signatures panes come later). Main thread.
class PreferencesWindowController final : public PreferencesWindow {
public:
    using OpenUrl = AdvancedPreferencesViewController::OpenUrl;

    explicit PreferencesWindowController(OpenUrl openUrl = {});
    ~PreferencesWindowController() override;

    void build(TarnwickService &engine) override;
    void open(int index) override;

    // Null before build().
    QWidget *window() const { return m_window.get(); }
    AdvancedPreferencesViewController *accountsPane() const { return m_accounts; }

    // Opens https pages in the desktop's browser; refuses everything else.
    static bool openInBrowser(const QUrl &url);

private:
    OpenUrl m_openUrl;
    TarnwickService *m_engine = nullptr;
    std::unique_ptr<platform::OAuth2Client> m_oauth;
    std::unique_ptr<QWidget> m_window;
    QTabWidget *m_tabs = nullptr;
    QPointer<AdvancedPreferencesViewController> m_accounts;
};

} // namespace tarnwick
