#include "widgets/TWWebView.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// Set before the test's QApplication exists, as WebEngine asks.
const bool sharedContexts = [] {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return true;
}();

QString locationOf(QWebEngineView &view)
{
    QString href;
    bool done = false;
    view.page()->runJavaScript(QStringLiteral("location.href"), [&](const QVariant &value) {
        href = value.toString();
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, 10000))
        return QStringLiteral("(the page did not answer)");
    return href;
}

// A file dragged in from the desktop and let go over the middle of the view: at the view
// and at the widget the engine draws into, where the toolkit delivers it.
void dropFile(QWebEngineView &view, const QUrl &file)
{
    QMimeData data;
    data.setUrls({file});
    QList<QWidget *> targets{&view};
    if (view.focusProxy())
        targets.append(view.focusProxy());
    for (QWidget *target : targets) {
        const QPoint middle = target->rect().center();
        QDragEnterEvent enter(middle, Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(target, &enter);
        // Anything but "no operation" makes the desktop draw a drop indication.
        EXPECT_FALSE(enter.isAccepted() && enter.dropAction() != Qt::IgnoreAction);
        QDragMoveEvent move(middle, Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(target, &move);
        EXPECT_FALSE(move.isAccepted() && move.dropAction() != Qt::IgnoreAction);
        QDropEvent drop(QPointF(middle), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton,
                        {});
        QCoreApplication::sendEvent(target, &drop);
        EXPECT_FALSE(drop.isAccepted() && drop.dropAction() != Qt::IgnoreAction);
    }
}

bool load(QWebEngineView &view, const QUrl &url)
{
    QSignalSpy finished(&view, &QWebEngineView::loadFinished);
    view.load(url);
    return finished.wait(20000) && finished.first().first().toBool();
}

TEST(TWWebViewTest, ADraggedFileGetsNoDropIndicationAndLeavesThePageWhereItWas)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto writePage = [&](const QString &name, const QByteArray &html) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(html);
        return QUrl::fromLocalFile(file.fileName());
    };
    const QUrl page = writePage(QStringLiteral("page.html"),
                                "<html><body style='height:100%'><p>The page</p></body></html>");
    const QUrl dropped = writePage(QStringLiteral("dropped.html"), "<p>dropped</p>");

    TWWebView view;
    view.resize(400, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_TRUE(load(view, page));
    QSignalSpy urlChanges(&view, &QWebEngineView::urlChanged);
    QSignalSpy loads(&view, &QWebEngineView::loadStarted);

    dropFile(view, dropped);
    // A round trip through the page after the drop: whatever the drop started has reached
    // the page by the time the answer comes back.
    EXPECT_EQ(locationOf(view), page.toString());
    EXPECT_EQ(view.url(), page);
    EXPECT_EQ(urlChanges.count(), 0);
    EXPECT_EQ(loads.count(), 0);
}

} // namespace
} // namespace tarnwick
