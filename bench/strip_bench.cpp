// The attachment strip's costs in the reader's configuration: setting 100 files (pictures and
// PDF documents) until the tiles are laid out, and the longest main-thread stall from then
// until every tile shows its thumbnail. Prints a table; run it under scripts/test-session or
// with QT_QPA_PLATFORM=offscreen.
#include "widgets/FileBrowserView.h"
#include "widgets/FileItem.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>

using namespace tarnwick;

namespace {

QList<StripFile> makeFiles(const QString &folder, int count)
{
    QList<StripFile> files;
    for (int i = 0; i < count; ++i) {
        const bool picture = i % 2 == 0;
        const QString name =
            QStringLiteral("%1-file%2.%3").arg(i).arg(i).arg(picture ? "jpg" : "pdf");
        const QString path = QDir(folder).filePath(name);
        if (picture) {
            QImage image(1600, 1200, QImage::Format_RGB32);
            image.fill(QColor::fromHsv((i * 37) % 360, 160, 200));
            QPainter(&image).drawText(100, 100, name);
            image.save(path, "JPG", 85);
        } else {
            QPdfWriter writer(path);
            QPainter painter(&writer);
            painter.drawText(200, 200, name);
        }
        files.append({name.mid(name.indexOf(u'-') + 1), QUrl::fromLocalFile(path).toString()});
    }
    return files;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString folder = QDir(dir.path()).filePath("attachments/m1");
    QDir().mkpath(folder);
    constexpr int kFiles = 100;
    const QList<StripFile> files = makeFiles(folder, kFiles);

    std::printf("%-34s %12s\n", "measure", "ms");
    for (int round = 0; round < 3; ++round) {
        QWidget window;
        window.resize(900, 140);
        FileBrowserView::Neighbours neighbours;
        neighbours.attachmentsFolder = QDir(dir.path()).filePath("attachments");
        auto *strip = new FileBrowserView(neighbours, &window);
        strip->configureForReader();
        strip->resize(900, 100);
        window.show();
        // The window's own first showing is not the strip's cost.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 300)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

        int shown = 0;
        double firstTurn = 0;
        QObject::connect(strip, &FileBrowserView::tilePictureShown, [&shown] { ++shown; });
        QElapsedTimer clock;
        clock.start();
        strip->setFiles(files);
        const double setMs = clock.nsecsElapsed() / 1e6;

        // A 1 ms tick measures how long the main thread was away between two of its turns.
        double worstGap = 0;
        QElapsedTimer gap;
        gap.start();
        QTimer tick;
        tick.setInterval(1);
        bool first = true;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const double ms = gap.nsecsElapsed() / 1e6;
            // The first turn lays out and paints the new tiles.
            if (first)
                firstTurn = ms;
            else
                worstGap = std::max(worstGap, ms);
            first = false;
            gap.restart();
        });
        tick.start();
        while (shown < kFiles && clock.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        tick.stop();
        const double allMs = clock.nsecsElapsed() / 1e6;
        std::printf("round %d: setFiles(%d) tiles laid out %12.2f\n", round + 1, kFiles, setMs);
        std::printf("round %d: every thumbnail shown      %12.2f (%d of %d)\n", round + 1, allMs,
                    shown, kFiles);
        std::printf("round %d: first paint of the tiles   %12.2f\n", round + 1, firstTurn);
        std::printf("round %d: worst stall after that     %12.2f\n", round + 1, worstGap);
    }
    std::printf("goal: tiles under 30 ms; no stall over 16 ms until every thumbnail shows\n");
    return 0;
}
