/*
 * Shows a tutorial window that steps through picture slides and can lay a web page with a video
 * over them. A Next click goes through next(), which first dismisses a showing video, then
 * advances the slide, and closes the window after the last one. Closing lands in closeEvent(),
 * which empties the video page and tells the delegate. The delegate is either one the caller owns
 * or one built here around a callback; both are reached through the same pointer.
 */
#include "preferences/OnboardingWindowController.h"

#include "preferences/OnboardingWindowControllerDelegate.h"

#include <QCloseEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace tarnwick {

namespace {

constexpr QSize kSlideSize(560, 340);

// Adapts a plain function to the delegate interface, so closeEvent() needs just one way of
// telling. An empty function is accepted and does nothing.
class CallbackDelegate final : public OnboardingWindowControllerDelegate {
public:
    explicit CallbackDelegate(std::function<void()> closed)
        : m_closed(std::move(closed))
    {
    }
    void onboardingWindowClosed() override
    {
        if (m_closed)
            m_closed();
    }

private:
    std::function<void()> m_closed;
};

} // namespace

QPixmap OnboardingWindowController::slidePicture(int slide)
{
    // The slide number goes into the name unclamped, so a number without a picture falls through
    // to the drawn card.
    const QString resource = QStringLiteral(":/onboarding/OnboardingTutorial_0%1.png").arg(slide);
    if (QFile::exists(resource))
        return QPixmap(resource);
    // QT_TR_NOOP just marks the texts for translation; the tr() call below looks them up when the
    // card is drawn.
    static const char *const texts[slideCount] = {
        QT_TR_NOOP("Every thread lives in one place: the Inbox, Set Aside, Complete, a reminder "
                   "day or a list."),
        QT_TR_NOOP("Organise a thread and it leaves the Inbox: complete it, set it aside or "
                   "have it come back on a day you choose."),
        QT_TR_NOOP("Where a thread is, is a folder on your server, so every other mail program "
                   "sees the same order."),
    };
    QPixmap picture(kSlideSize);
    picture.fill(QColor(0xf6, 0xf6, 0xf6));
    QPainter painter(&picture);
    QFont font = painter.font();
    font.setPointSize(16);
    painter.setFont(font);
    painter.setPen(QColor(0x33, 0x33, 0x33));
    // Keeps the array access in range: slide 0 gives index 0, slide 3 gives 2, and slide 7 also
    // gives 2.
    const int index = std::clamp(slide, 1, slideCount) - 1;
    painter.drawText(picture.rect().adjusted(40, 40, -40, -40), Qt::AlignCenter | Qt::TextWordWrap,
                     tr(texts[index]));
    return picture;
}

// An address with another scheme is stored as an empty one, which both hides the button and makes
// playVideo() return at once.
OnboardingWindowController::OnboardingWindowController(const QUrl &videoUrl, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_videoUrl(videoUrl.scheme() == QLatin1String("https") ? videoUrl : QUrl())
{
    setObjectName(QStringLiteral("OnboardingWindowController"));
    setWindowTitle(tr("Welcome to Tarnwick"));
    auto *layout = new QVBoxLayout(this);
    m_imageView = new QLabel(this);
    m_imageView->setObjectName(QStringLiteral("imageView"));
    m_imageView->setFixedSize(kSlideSize);
    m_imageView->setPixmap(slidePicture(1));
    layout->addWidget(m_imageView);
    auto *buttons = new QHBoxLayout;
    m_video = new QPushButton(tr("Watch the Video"), this);
    m_video->setObjectName(QStringLiteral("videoButton"));
    m_video->setVisible(!m_videoUrl.isEmpty());
    m_next = new QPushButton(tr("Next"), this);
    m_next->setObjectName(QStringLiteral("nextButton"));
    m_next->setDefault(true);
    buttons->addWidget(m_video);
    buttons->addStretch();
    buttons->addWidget(m_next);
    layout->addLayout(buttons);
    connect(m_next, &QPushButton::clicked, this, &OnboardingWindowController::next);
    connect(m_video, &QPushButton::clicked, this, &OnboardingWindowController::playVideo);
}

OnboardingWindowController::~OnboardingWindowController() = default;

void OnboardingWindowController::setClosedCallback(std::function<void()> closed)
{
    // The window keeps the adapter alive, since m_delegate is a bare pointer. A later
    // setDelegate() redirects that pointer and leaves the adapter unused.
    m_ownedDelegate = std::make_unique<CallbackDelegate>(std::move(closed));
    m_delegate = m_ownedDelegate.get();
}

bool OnboardingWindowController::isVideoShowing() const
{
    return m_webView && m_webView->isVisible();
}

void OnboardingWindowController::next()
{
    // With the video up, Next returns to the slide underneath and the slide number stays as it
    // was.
    if (isVideoShowing()) {
        m_webView->hide();
        loadEmptyPage();
        return;
    }
    // From slide 1, two clicks reach slide 3 and the third closes the window.
    if (m_currentSlide >= slideCount) {
        close();
        return;
    }
    ++m_currentSlide;
    m_imageView->setPixmap(slidePicture(m_currentSlide));
}

void OnboardingWindowController::playVideo()
{
    if (m_videoUrl.isEmpty())
        return;
    if (!m_webView) {
        m_webView = new QWebEngineView(this);
        m_webView->setObjectName(QStringLiteral("webView"));
        // The view is in no layout, so it takes the picture's place by copying its geometry.
        m_webView->setGeometry(m_imageView->geometry());
        // Only the video page runs here; it may not open windows or reach local files.
        m_webView->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls,
                                            false);
        m_webView->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    }
    m_webView->setUrl(m_videoUrl);
    m_webView->show();
    m_webView->raise();
}

void OnboardingWindowController::loadEmptyPage()
{
    // An empty page stops whatever plays.
    if (m_webView)
        m_webView->setHtml(QString(), QUrl(QStringLiteral("qrc:/")));
}

void OnboardingWindowController::closeEvent(QCloseEvent *event)
{
    loadEmptyPage();
    event->accept();
    if (m_told)
        return;
    // Set before the delegate is called, so a close() made from within that call can't tell it
    // twice. A close with no delegate set also counts as told.
    m_told = true;
    if (m_delegate)
        m_delegate->onboardingWindowClosed();
}

} // namespace tarnwick
