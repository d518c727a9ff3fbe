// The onboarding window on the virtual display: slides, the one closing path that tells the
// delegate once, and the video page emptied by Next and by closing (checked in the real
// WebEngine through runJavaScript).
#include "preferences/OnboardingWindowController.h"
#include "preferences/OnboardingWindowControllerDelegate.h"
#include "tests/support/Wait.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>
#include <optional>

namespace tarnwick {
namespace {

using test::waitUntil;
using namespace std::chrono_literals;

class CountingDelegate final : public OnboardingWindowControllerDelegate {
public:
    void onboardingWindowClosed() override { ++told; }
    int told = 0;
};

// Nothing answers on this address; the view still navigates to it.
const QUrl kVideo(QStringLiteral("https://video.invalid/tutorial"));

bool samePicture(const QLabel *label, int slide)
{
    return label->pixmap().toImage() == OnboardingWindowController::slidePicture(slide).toImage();
}

// The text of the view's page, read by script in the page.
std::optional<QString> pageText(QWebEngineView *view)
{
    std::optional<QString> text;
    view->page()->runJavaScript(
        QStringLiteral("document.documentElement ? document.documentElement.innerText : ''"),
        [&text](const QVariant &value) { text = value.toString(); });
    if (!waitUntil([&] { return text.has_value(); }, 20s))
        return std::nullopt;
    return text;
}

// Waits until the view has left the video address for the empty page.
bool showsEmptyPage(QWebEngineView *view)
{
    return waitUntil(
        [&] {
            if (view->url().host() == kVideo.host())
                return false;
            const auto text = pageText(view);
            return text && text->trimmed().isEmpty();
        },
        30s);
}

TEST(OnboardingTest, NextShowsTheSlidesInOrderThenClosesTellingTheDelegateOnce)
{
    CountingDelegate delegate;
    OnboardingWindowController window;
    window.setDelegate(&delegate);
    window.show();
    EXPECT_EQ(window.currentSlide(), 1);
    EXPECT_TRUE(samePicture(window.imageView(), 1));
    // No video address: no video button.
    EXPECT_FALSE(window.videoButton()->isVisible());

    window.nextButton()->click();
    EXPECT_EQ(window.currentSlide(), 2);
    EXPECT_TRUE(samePicture(window.imageView(), 2));
    window.nextButton()->click();
    EXPECT_EQ(window.currentSlide(), 3);
    EXPECT_TRUE(samePicture(window.imageView(), 3));
    EXPECT_EQ(delegate.told, 0);
    window.nextButton()->click();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(delegate.told, 1);
    // A second close, by the shell or the window manager, tells nobody again.
    window.show();
    window.close();
    EXPECT_EQ(delegate.told, 1);
}

TEST(OnboardingTest, OnlyAnHttpsVideoAddressShowsTheVideoButton)
{
    for (const auto &[address, shown] :
         {std::pair{QString(), false}, std::pair{QStringLiteral("http://video.invalid/"), false},
          std::pair{QStringLiteral("file:///tmp/video.html"), false},
          std::pair{kVideo.toString(), true}}) {
        SCOPED_TRACE(address.toStdString());
        OnboardingWindowController window{QUrl(address)};
        window.show();
        EXPECT_EQ(window.videoButton()->isVisible(), shown);
        window.playVideo();
        EXPECT_EQ(window.isVideoShowing(), shown);
        window.setDelegate(nullptr);
        window.close();
    }
}

TEST(OnboardingTest, NextDuringTheVideoStopsAndHidesItWithoutMovingOn)
{
    CountingDelegate delegate;
    OnboardingWindowController window(kVideo);
    window.setDelegate(&delegate);
    window.show();
    window.nextButton()->click();
    window.videoButton()->click();
    ASSERT_TRUE(window.webView());
    EXPECT_TRUE(window.isVideoShowing());
    EXPECT_EQ(window.webView()->url(), kVideo);

    window.nextButton()->click();
    EXPECT_FALSE(window.isVideoShowing());
    EXPECT_EQ(window.currentSlide(), 2);
    EXPECT_TRUE(showsEmptyPage(window.webView()));
    EXPECT_EQ(delegate.told, 0);
    window.close();
    EXPECT_EQ(delegate.told, 1);
}

TEST(OnboardingTest, ClosingDuringTheVideoEmptiesItsPageAndTellsTheDelegateOnce)
{
    CountingDelegate delegate;
    OnboardingWindowController window(kVideo);
    window.setDelegate(&delegate);
    window.show();
    window.playVideo();
    ASSERT_TRUE(window.webView());
    QSignalSpy loaded(window.webView(), &QWebEngineView::loadFinished);
    ASSERT_TRUE(waitUntil([&] { return loaded.count() > 0; }, 30s));

    window.close();
    EXPECT_EQ(delegate.told, 1);
    EXPECT_TRUE(showsEmptyPage(window.webView()));
    window.close();
    EXPECT_EQ(delegate.told, 1);
}

} // namespace
} // namespace tarnwick
