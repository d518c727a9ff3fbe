#pragma once

#include "app/PreferencesWindow.h"
#include "preferences/AdvancedPreferencesViewController.h"
#include "preferences/GeneralPreferencesViewController.h"
#include "preferences/SignaturePreferencesViewController.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QActionGroup;
class QMainWindow;
class QStackedWidget;

namespace tarnwick {

namespace platform {
class OAuth2Client;
class UserDefaults;
} // namespace platform

class AppDelegate;
class LinkOpener;
class PreferencesWindowController;

// The preferences window the shell builds once and shows: a toolbar of pane buttons over the
// panes, made in order from their factories once the coordinator exists (General, Accounts,
// Signatures). Main thread.
class PreferencesWindowController final : public PreferencesWindow {
public:
    using OpenUrl = AdvancedPreferencesViewController::OpenUrl;
    // Makes a pane for the window; it takes the coordinator.
    using PaneFactory =
        std::function<QWidget *(TarnwickService &engine, PreferencesWindowController &window)>;
    struct Pane {
        QString title;
        PaneFactory make;
    };
    static constexpr int kGeneralPane = 0;
    static constexpr int kSignaturesPane = 2;

    explicit PreferencesWindowController(OpenUrl openUrl = {});
    ~PreferencesWindowController() override;

    // The settings the panes read and write; the shared ones when never set. Not owned.
    void setDefaults(platform::UserDefaults *defaults) { m_defaults = defaults; }
    platform::UserDefaults &defaults() const;
    // The shell, whose main window shows the account removal's progress. Not owned.
    void setHub(AppDelegate *hub);
    // Opens the links of the signature page; the desktop's opener when never set. Not owned.
    void setLinkOpener(LinkOpener *links) { m_links = links; }

    // The panes in toolbar order; may be replaced before build().
    const std::vector<Pane> &panes() const { return m_panes; }
    void setPaneFactory(int index, PaneFactory make);

    void build(TarnwickService &engine) override;
    void open(int index) override;
    void showWindow() override;
    // Shows the pane at `index`; another index changes nothing.
    void selectControllerAtIndex(int index);
    int selectedIndex() const;

    // Null before build().
    QWidget *window() const;
    QWidget *paneAt(int index) const;
    QStringList paneTitles() const;
    AdvancedPreferencesViewController *accountsPane() const { return m_accounts; }
    // Null before build(), or when another factory made the pane.
    GeneralPreferencesViewController *generalPane() const { return m_general; }
    SignaturePreferencesViewController *signaturesPane() const { return m_signatures; }

    // Opens https pages in the desktop's browser; refuses everything else.
    static bool openInBrowser(const QUrl &url);

private:
    QWidget *makeAccountsPane(TarnwickService &engine);
    QWidget *makeGeneralPane(TarnwickService &engine);
    QWidget *makeSignaturesPane(TarnwickService &engine);

    OpenUrl m_openUrl;
    std::vector<Pane> m_panes;
    TarnwickService *m_engine = nullptr;
    std::unique_ptr<platform::OAuth2Client> m_oauth;
    std::unique_ptr<QMainWindow> m_window;
    QStackedWidget *m_stack = nullptr;
    QActionGroup *m_buttons = nullptr;
    QPointer<AdvancedPreferencesViewController> m_accounts;
    QPointer<GeneralPreferencesViewController> m_general;
    QPointer<SignaturePreferencesViewController> m_signatures;
    platform::UserDefaults *m_defaults = nullptr;
    QPointer<AppDelegate> m_hub;
    LinkOpener *m_links = nullptr;
    std::unique_ptr<LinkOpener> m_desktopLinks;
};

} // namespace tarnwick
