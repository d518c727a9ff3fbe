/*
 * Shows a web page in a window of its own and decides where that page may lead. setLocation loads
 * an address into the view; from then on SupportPage answers the engine's questions about
 * navigations, new windows and file inputs. Refused addresses are reported through
 * navigationRefused, and links for a new window leave through a hook or the desktop. Reports and
 * browser openings are posted to the event loop, so they run after the engine's call has returned.
 */
#include "app/SupportWindow.h"

#include "widgets/ModalDialog.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QHostAddress>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace tarnwick {

namespace {

// Accepts the name localhost in any case, or a literal loopback IP address. Other names aren't
// resolved: they parse to a null QHostAddress and fail, even if they would lead to this machine.
bool isLoopback(const QUrl &address)
{
    const QString host = address.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress ip(host);
    return !ip.isNull() && ip.isLoopback();
}

// Mail links, file addresses and web addresses without a host all fail here and are not passed to
// the desktop.
bool isWebLink(const QUrl &address)
{
    const QString scheme = address.scheme().toLower();
    return (scheme == QLatin1String("https") || scheme == QLatin1String("http")) &&
           !address.host().isEmpty();
}

// The page behind the window's view. It holds its own copy of the hooks and is a child of the
// window, whose destructor deletes it.
class SupportPage final : public QWebEnginePage {
public:
    SupportPage(QWebEngineProfile *profile, SupportWindow *window,
                const SupportWindow::Hooks &hooks)
        : QWebEnginePage(profile, window)
        , m_window(window)
        , m_hooks(hooks)
    {
        connect(this, &QWebEnginePage::newWindowRequested, this,
                [this](QWebEngineNewWindowRequest &request) {
                    // The address is copied out, since the posted step runs when the request may
                    // no longer exist.
                    const QUrl address = request.requestedUrl();
                    // Posted: the browser opening must not run inside the engine's call.
                    QTimer::singleShot(0, this, [this, address] {
                        if (!isWebLink(address)) {
                            Q_EMIT m_window->navigationRefused(address);
                            return;
                        }
                        if (m_hooks.openExternally)
                            m_hooks.openExternally(address);
                        else
                            QDesktopServices::openUrl(address);
                    });
                });
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool) override
    {
        // The blank page has no host and would fail mayShowInWindow, so it is let through by name.
        if (SupportWindow::mayShowInWindow(url) || url.toString() == QLatin1String("about:blank"))
            return true;
        // With the window as context the posted report is dropped if the window is destroyed
        // first.
        QTimer::singleShot(0, m_window, [window = m_window, url] {
            if (window)
                Q_EMIT window->navigationRefused(url);
        });
        return false;
    }

    // Offers no page for a new window, so nothing opens inside the application; the
    // newWindowRequested handler above deals with the address.
    QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }

    QStringList chooseFiles(FileSelectionMode mode, const QStringList &,
                            const QStringList &) override
    {
        const bool multiple = mode == FileSelectOpenMultiple;
        QStringList chosen;
        if (m_hooks.chooseFiles) {
            chosen = m_hooks.chooseFiles(m_window, multiple);
        } else {
            auto *dialog = new QFileDialog(m_window);
            dialog->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
            const auto answered = ModalDialog::exec(dialog);
            // A cancelled or vanished dialog leaves the list empty, the same answer a hook gives
            // for a cancel.
            if (answered && answered->result() == QDialog::Accepted)
                chosen = answered->selectedFiles();
        }
        // Holds for the hook as well: if it returns three files for a single-file input, only the
        // first is passed on.
        if (!multiple && chosen.size() > 1)
            chosen = chosen.mid(0, 1);
        return chosen;
    }

private:
    QPointer<SupportWindow> m_window;
    SupportWindow::Hooks m_hooks;
};

} // namespace

SupportWindow::SupportWindow(QWidget *parent)
    : SupportWindow(Hooks{}, parent)
{
}

// The profile is made without a storage name, which keeps it off the record.
SupportWindow::SupportWindow(Hooks hooks, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_hooks(std::move(hooks))
    , m_profile(new QWebEngineProfile(this))
    , m_view(new QWebEngineView(this))
{
    setObjectName(QStringLiteral("SupportWindow"));
    setWindowTitle(tr("Support"));
    // Closing deletes the window, so it has to be created with new and callers should not keep a
    // bare pointer to it.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(800, 640);
    // The page is built on the window's own profile; a page the view made for itself would use the
    // default one.
    auto *page = new SupportPage(m_profile, this, m_hooks);
    // Scripts can't open windows unasked, local content can't read other files, and something
    // dropped on the view doesn't navigate it.
    page->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    page->settings()->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    m_view->setPage(page);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
}

SupportWindow::~SupportWindow()
{
    // The page goes before the profile it was made on.
    QWebEnginePage *page = m_view->page();
    // The page's parent is the window, so deleting the view leaves the page to be deleted here.
    // Leaving both to the window's child clean-up would not ensure this order, as the profile is a
    // child too and was added first.
    delete m_view;
    delete page;
}

bool SupportWindow::mayShowInWindow(const QUrl &address)
{
    if (!address.isValid() || address.host().isEmpty())
        return false;
    const QString scheme = address.scheme().toLower();
    // Plain http passes for localhost but not for another host, while https passes for any host.
    return scheme == QLatin1String("https") ||
           (scheme == QLatin1String("http") && isLoopback(address));
}

void SupportWindow::setLocation(const QUrl &address)
{
    // Remembers the address asked for; location() doesn't follow links opened in the view later.
    m_location = address;
    m_view->load(address);
}

} // namespace tarnwick
