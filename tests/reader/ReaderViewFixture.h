/*
 * Puts a ThreadView in a shown window, wires it to recording objects, and offers helpers to show
 * threads, run scripts and click in the page. A test makes its records with the base class, calls
 * show(), acts through js() or clickInFrame(), and then reads what the recorders collected. The
 * base SetUp must run first, because it checks the files folder whose path the reader is given. On
 * the way down the reader goes before the base class is torn down.
 */
#pragma once

// The reader in a window of the virtual display, with recording stand-ins of its neighbours,
// for the tests that drive its pages in the real web engine.

#include "platform/UserDefaults.h"
#include "reader/MessageHeader.h"
#include "reader/ReaderActionBar.h"
#include "reader/ReaderPage.h"
#include "reader/RemoteContentInterceptor.h"
#include "reader/ThreadView.h"
#include "tests/reader/CountingServer.h"
#include "tests/reader/PageScript.h"
#include "tests/reader/ReaderRecords.h"
#include "tests/support/Wait.h"
#include "widgets/TWWebView.h"

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <gtest/gtest.h>
#include <optional>

namespace tarnwick::test {

class RecordingActionBar final : public ReaderActionBar {
public:
    void setShown(bool on) override { shown = on; }
    void relayout() override { ++relayouts; }
    void disableAdvancedActions(bool disable) override { advancedDisabled = disable; }
    // Accepts only a lower-case r and records its direction, so a press and release leave "down",
    // "up". Other keys return false and leave no trace.
    bool pressHotKey(QChar key, bool up, QKeyEvent *) override
    {
        if (key != u'r')
            return false;
        presses.append(up ? QStringLiteral("up") : QStringLiteral("down"));
        return true;
    }
    QStringList presses;
    // Empty until the reader first calls the setter, which lets a test tell "never told" from
    // "told false".
    std::optional<bool> shown;
    std::optional<bool> advancedDisabled;
    int relayouts = 0;
};

class ReaderViewTest : public ReaderRecordsTest {
protected:
    void SetUp() override
    {
        ReaderRecordsTest::SetUp();
        ThreadView::Options options;
        options.applicationFilesDirectory = files.path();
        options.defaults = &defaults;
        options.neighbours.compose = compose;
        options.neighbours.links = opener;
        options.neighbours.extras = extras;
        options.neighbours.actionBar = actionBar;
        reader = std::make_unique<ThreadView>(options);
        auto recording = std::make_unique<RecordingEngine>();
        // The raw pointer is taken before ownership moves to the reader, so engine may be used
        // only while the reader lives.
        engine = recording.get();
        reader->setEngine(std::move(recording));
        auto *layout = new QHBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        // With no margins or spacing, the fixed 400 leaves the reader 800 of the window's 1200
        // pixels.
        list.setFixedWidth(400);
        layout->addWidget(&list);
        layout->addWidget(reader->view());
        window.resize(1200, 700);
        window.show();
    }

    void TearDown() override
    {
        reader.reset();
        ReaderRecordsTest::TearDown();
    }

    // Shows the thread and waits for its page.
    bool show(Thread *thread)
    {
        // Watching starts before setThread so that no load report is missed.
        QSignalSpy loaded(reader.get(), &ThreadView::pageLoaded);
        reader->setThread(thread);
        return waitForPage(loaded);
    }

    // A page replaced while it loads (an action that rebuilds the thread) reports its load as
    // failed; what counts is that a page finishes.
    static bool waitForPage(QSignalSpy &loaded)
    {
        return waitUntil(
            [&] {
                // Looks through all reports so far: false then true passes, while a lone false
                // keeps waiting, up to 30 seconds.
                return std::any_of(loaded.cbegin(), loaded.cend(), [](const QList<QVariant> &args) {
                    return args.first().toBool();
                });
            },
            std::chrono::seconds(30));
    }

    QVariant js(const QString &script) { return pageValue(*reader->page(), script); }

    // Processes the context's pending changes without calling save() itself.
    void saveChanges() { context->processPendingChanges(); }

    // A real click (a user's gesture, which new windows need) on an element of the first frame.
    void clickInFrame(const QString &id)
    {
        // The element's rectangle is relative to its frame, so the frame's offset is added: a
        // frame at 20 with an element at 30, 40 wide, gives x = 20 + 30 + 20 = 70.
        const QVariantList point =
            js(QStringLiteral("(function(){var f=document.querySelector('iframe');"
                              "var r=f.getBoundingClientRect();var a=f.contentDocument"
                              ".getElementById('%1').getBoundingClientRect();"
                              "return [r.left+a.left+a.width/2, r.top+a.top+a.height/2];})()")
                   .arg(id))
                .toList();
        ASSERT_EQ(point.size(), 2) << id.toStdString();
        // The web view hands its input to a child widget, its focus proxy, so the click must be
        // sent there.
        QWidget *target = reader->webView()->focusProxy();
        ASSERT_TRUE(target);
        const QPoint at(point.at(0).toInt(), point.at(1).toInt());
        QTest::mouseClick(target, Qt::LeftButton, {}, at);
    }

    // Missing parent folders are made and an existing file is overwritten. The file closes on
    // return, so the bytes are written out before the caller uses the path.
    QString writeFile(const QString &relative, const QByteArray &bytes)
    {
        const QString path = QDir(files.path()).filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    platform::UserDefaults defaults{QString()};
    std::shared_ptr<RecordingCompose> compose = std::make_shared<RecordingCompose>();
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    std::shared_ptr<RecordingExtras> extras = std::make_shared<RecordingExtras>();
    std::shared_ptr<RecordingActionBar> actionBar = std::make_shared<RecordingActionBar>();
    RecordingEngine *engine = nullptr;
    QWidget window;
    // Members are destroyed in reverse order, so the list leaves its parent window before the
    // window deletes its remaining children.
    QWidget list;
    std::unique_ptr<ThreadView> reader;
};

} // namespace tarnwick::test
