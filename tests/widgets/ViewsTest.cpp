/*
 * Checks the small widgets by geometry, by the pixels they paint and by what a click on them leads
 * to. Most painting tests show a widget, wait for its window to be exposed, grab it into an image
 * and compare chosen pixels with expected colours; the row background is painted straight into an
 * image instead. The image view tests share a fixture whose opener records each URL, so a double
 * click is judged by that list. Probe points serve as pixel positions, which holds at a device
 * pixel ratio of 1.
 */
#include "tests/widgets/PixelSupport.h"
#include "widgets/Background.h"
#include "widgets/ComposeBorderView.h"
#include "widgets/OverlayView.h"
#include "widgets/RoundedImageView.h"
#include "widgets/TWProgressIndicator.h"
#include "widgets/TWSourceListRowView.h"
#include "widgets/ViewHeader.h"

#include <QFile>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using test::near;

// The spinner is 32 points square, and an odd remainder is split differently on each axis. For 300
// by 201 the 169 points left vertically give a top of 85, rounded up from 84.5; for 101 by 51 the
// left edge is 34, rounded down from 34.5, and the top is 10, up from 9.5.
TEST(OverlayViewTest, TheSpinnerIsCentredWithTheOddPointAbove)
{
    struct Case {
        QSize size;
        QRect spinner;
    };
    const Case cases[] = {
        {{300, 201}, {134, 85, 32, 32}},
        {{300, 200}, {134, 84, 32, 32}},
        {{101, 51}, {34, 10, 32, 32}},
    };
    for (const auto &c : cases) {
        QWidget table;
        OverlayView overlay(QRect(QPoint(5, 7), c.size), &table);
        EXPECT_EQ(overlay.geometry(), QRect(QPoint(5, 7), c.size));
        TWProgressIndicator *spinner = overlay.progressIndicator();
        ASSERT_NE(spinner, nullptr);
        EXPECT_EQ(spinner->geometry(), c.spinner) << c.size.width() << "x" << c.size.height();
        EXPECT_TRUE(spinner->isAnimating());
    }
}

TEST(OverlayViewTest, The300By201OverlayLeaves84PointsBelowAnd85Above)
{
    OverlayView overlay(QRect(0, 0, 300, 201));
    const QRect spinner = overlay.progressIndicator()->geometry();
    EXPECT_EQ(spinner.top(), 85);
    // QRect::bottom() is the last row inside the rectangle, here 85 + 32 - 1 = 116, hence the
    // further 1 taken off: 201 - 116 - 1 = 84.
    EXPECT_EQ(overlay.height() - spinner.bottom() - 1, 84);
}

TEST(PlainViewsTest, EachFillsWithItsColour)
{
    QWidget window;
    window.resize(300, 200);
    ViewHeader header(&window);
    header.setGeometry(0, 0, 200, 40);
    Background background(&window);
    background.setBackgroundColor(QColor(12, 34, 56));
    background.setGeometry(0, 50, 50, 50);
    ComposeBorderView border(&window);
    border.setGeometry(0, 120, 200, 1);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    const QImage head = header.grab().toImage();
    const QColor white(Qt::white);
    const QColor rule(230, 230, 230);
    struct Probe {
        QPoint at;
        QColor color;
    };
    // The pairs 11 and 12, 187 and 188 pin both ends of the rule: it is inset 12 points on either
    // side of the 200-point header. Row 38 being white makes it one point high.
    const Probe probes[] = {
        {{100, 20}, white}, {{100, 38}, white}, {{100, 39}, rule},  {{12, 39}, rule},
        {{187, 39}, rule},  {{11, 39}, white},  {{188, 39}, white}, {{100, 0}, white},
    };
    for (const auto &probe : probes)
        EXPECT_TRUE(near(head.pixelColor(probe.at), probe.color, 3))
            << probe.at.x() << "," << probe.at.y() << " is "
            << head.pixelColor(probe.at).name().toStdString();

    EXPECT_EQ(background.grab().toImage().pixelColor(25, 25), QColor(12, 34, 56));
    EXPECT_EQ(border.grab().toImage().pixelColor(100, 0), QColor(0xbb, 0xbb, 0xbb));
}

TEST(RowViewTest, ASelectedRowFillsByEmphasisAndAnUnselectedOneNothing)
{
    struct Case {
        bool selected;
        bool emphasized;
        QColor color;
    };
    // Differs from both selection fills, so an unselected row that painted either of them would
    // show.
    const QColor behind(10, 200, 10);
    const Case cases[] = {
        {true, true, QColor(0x8f, 0x9c, 0xa7)},
        {true, false, QColor(0xbf, 0xc7, 0xcd)},
        {false, true, behind},
        {false, false, behind},
    };
    for (const auto &c : cases) {
        QImage image(100, 20, QImage::Format_RGB32);
        image.fill(behind);
        QPainter painter(&image);
        TWSourceListRowView::drawBackground(&painter, QRect(0, 0, 100, 20), c.selected,
                                            c.emphasized);
        painter.end();
        EXPECT_EQ(image.pixelColor(50, 10), c.color) << c.selected << c.emphasized;
        // The corner is probed too, so a fill that is inset or rounded would fail.
        EXPECT_EQ(image.pixelColor(0, 0), c.color) << c.selected << c.emphasized;
    }
}

class RoundedImageViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        view.setOpener([this](const QUrl &url) {
            opened.append(url);
            return true;
        });
    }
    QString write(const QString &name, const QByteArray &content)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        // The file is closed, and so flushed, when it goes out of scope, before the caller uses
        // the path.
        return path;
    }

    QTemporaryDir m_dir;
    RoundedImageView view;
    QList<QUrl> opened;
};

TEST_F(RoundedImageViewTest, RadiusZeroClipsWithRadiusFiveInsetOne)
{
    QImage red(40, 40, QImage::Format_RGB32);
    red.fill(Qt::red);
    view.setImage(red);
    view.resize(40, 40);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_EQ(view.cornerRadius(), 5);

    view.setEnableRoundedCorner(false);
    const QImage square = view.grab().toImage();
    EXPECT_TRUE(near(square.pixelColor(0, 0), Qt::red));

    view.setEnableRoundedCorner(true);
    view.setCornerRadius(0);
    const QImage rounded = view.grab().toImage();
    // Measured from pixel centres, the arc's centre at (6, 6) is about 3.5 from pixel (3, 3) and
    // 6.4 from pixel (1, 1).
    struct Probe {
        QPoint at;
        bool red;
    };
    // Inset 1: the outer ring stays clear. Radius 5 from (1, 1): (1, 1) lies outside the arc,
    // (3, 3) inside (a radius of 9 or more would leave it out).
    const Probe probes[] = {
        {{0, 20}, false}, {{20, 0}, false}, {{39, 20}, false}, {{20, 39}, false}, {{1, 20}, true},
        {{20, 1}, true},  {{38, 20}, true}, {{20, 38}, true},  {{1, 1}, false},   {{38, 38}, false},
        {{3, 3}, true},   {{36, 36}, true}, {{20, 20}, true},
    };
    for (const auto &probe : probes)
        EXPECT_EQ(near(rounded.pixelColor(probe.at), Qt::red, 60), probe.red)
            << probe.at.x() << "," << probe.at.y() << " is "
            << rounded.pixelColor(probe.at).name().toStdString();
}

TEST_F(RoundedImageViewTest, ADoubleClickOpensOnlyAFileThatIsNotAProgram)
{
    // The literal is split because a hex escape takes in every hex digit that follows, and the E
    // would be read as part of it.
    QByteArray elf("\x7f"
                   "ELF\x02\x01\x01",
                   7);
    elf.append(QByteArray(9, '\0'));
    // The length is given because the bytes include zeros, at which a QByteArray built from a bare
    // string would stop.
    elf.append(QByteArray("\x02\x00\x3e\x00", 4));
    elf.append(QByteArray(64, '\0'));
    struct Case {
        const char *name;
        QString path;
        bool opens;
    };
    // write() runs as the table is built and grants no execute permission, so the refusals of the
    // program and script rows cannot rest on that.
    const Case cases[] = {
        {"a text file", write(QStringLiteral("notes.txt"), "Dear reader,\n"), true},
        {"a picture", write(QStringLiteral("photo.png"), "\x89PNG\r\n\x1a\n"), true},
        {"a program", write(QStringLiteral("tool"), elf), false},
        {"a program named as a document", write(QStringLiteral("invoice.pdf.exe"), "MZ\x90"),
         false},
        {"a shell script", write(QStringLiteral("run.sh"), "#!/bin/sh\necho hi\n"), false},
        {"a launcher",
         write(QStringLiteral("app.desktop"),
               "[Desktop Entry]\nType=Application\nExec=sh\nName=x\n"),
         false},
        {"a file that is not there", m_dir.filePath(QStringLiteral("gone.txt")), false},
    };
    view.resize(60, 60);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    for (const auto &c : cases) {
        opened.clear();
        view.setFilepath(c.path);
        QTest::mouseDClick(&view, Qt::LeftButton, {}, QPoint(30, 30));
        if (c.opens) {
            // Exactly one URL is expected: the presses that lead up to the double click must add
            // none.
            EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(c.path)}) << c.name;
        } else {
            EXPECT_TRUE(opened.isEmpty()) << c.name;
        }
    }
}

TEST_F(RoundedImageViewTest, ASingleClickOpensNothingAndChildrenNeverTakeTheClick)
{
    view.resize(60, 60);
    QPushButton child(QStringLiteral("x"), &view);
    child.setGeometry(10, 10, 40, 40);
    QSignalSpy childClicks(&child, &QPushButton::clicked);
    view.setFilepath(write(QStringLiteral("notes.txt"), "text\n"));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    // mouseClick() hands the event straight to the view with no search for a child, so the
    // childAt() check below covers the routing of a real click.
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(30, 30));
    EXPECT_TRUE(opened.isEmpty());
    // The toolkit routes a click to the widget childAt() answers.
    EXPECT_EQ(view.childAt(QPoint(30, 30)), nullptr);
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(30, 30));
    EXPECT_EQ(childClicks.count(), 0);

    // An empty path replaces the file set above, and a double click then has nothing to open.
    view.setFilepath(QString());
    QTest::mouseDClick(&view, Qt::LeftButton, {}, QPoint(30, 30));
    EXPECT_TRUE(opened.isEmpty());
}

} // namespace
} // namespace tarnwick
