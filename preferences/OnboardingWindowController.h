#pragma once

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QWebEngineView;

namespace tarnwick {

class OnboardingWindowControllerDelegate;

// The first-run tutorial: three picture slides with Next, and a button that plays the
// tutorial video over them when a video address is set (https only). Every way of closing
// (the last Next, close(), the window's close button) takes one path: the video page is
// emptied and the delegate is told, once. The video view is made when a video first plays.
// Main thread.
class OnboardingWindowController final : public QWidget {
    Q_OBJECT
public:
    static constexpr int slideCount = 3;

    // `videoUrl` empty or not https: no video button.
    explicit OnboardingWindowController(const QUrl &videoUrl = {}, QWidget *parent = nullptr);
    ~OnboardingWindowController() override;

    // Not owned.
    void setDelegate(OnboardingWindowControllerDelegate *delegate) { m_delegate = delegate; }
    // A delegate that runs `closed`, owned by the window.
    void setClosedCallback(std::function<void()> closed);

    void next();
    void playVideo();

    int currentSlide() const { return m_currentSlide; }
    QLabel *imageView() const { return m_imageView; }
    // Null until a video played.
    QWebEngineView *webView() const { return m_webView; }
    bool isVideoShowing() const;
    QPushButton *nextButton() const { return m_next; }
    QPushButton *videoButton() const { return m_video; }

    // The picture of a slide (1 to 3): the resource "OnboardingTutorial_0%d.png" when
    // present, else a drawn card.
    static QPixmap slidePicture(int slide);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void loadEmptyPage();

    QUrl m_videoUrl;
    int m_currentSlide = 1;
    QLabel *m_imageView = nullptr;
    QWebEngineView *m_webView = nullptr;
    QPushButton *m_next = nullptr;
    QPushButton *m_video = nullptr;
    OnboardingWindowControllerDelegate *m_delegate = nullptr;
    std::unique_ptr<OnboardingWindowControllerDelegate> m_ownedDelegate;
    bool m_told = false;
};

} // namespace tarnwick
