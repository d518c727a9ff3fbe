/*
 * Renders SVG resources into images and keeps them in one map, keyed by name and density.
 * drawAhead() draws on a background queue and hands the results to the main queue, so the map is
 * filled there and not from the worker. picture() fills a gap itself.
 */
#include "threadlist/BlankStatePictures.h"

#include "platform/Dispatch.h"

#include <QHash>
#include <QPainter>
#include <QSet>
#include <QSvgRenderer>

#include <utility>
#include <vector>

namespace tarnwick {

namespace {

const char *const kNames[] = {"BlankStateInbox", "BlankStateComplete", "BlankStateSetAside",
                              "BlankStateToday", "BlankStateUpcoming", "BlankStateSearch"};

QString keyOf(const QString &name, qreal ratio)
{
    return name + QLatin1Char('@') + QString::number(ratio);
}

// Images, not pixmaps: they outlive the application object.
QHash<QString, QImage> &drawn()
{
    static QHash<QString, QImage> pictures;
    return pictures;
}

} // namespace

QImage BlankStatePictures::draw(const QString &name, qreal ratio)
{
    QSvgRenderer svg(QStringLiteral(":/tarnwick/threadlist/%1.svg").arg(name));
    if (!svg.isValid())
        return {};
    // Drawn at the screen's own density, so it stays sharp where a point is two pixels.
    QImage image(svg.defaultSize() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    svg.render(&painter);
    painter.end();
    // Set after painting, so the SVG is drawn over the full pixel size: a 100 by 80 picture at
    // density 2 fills 200 by 160 pixels and then counts as 100 by 80 points.
    image.setDevicePixelRatio(ratio);
    return image;
}

void BlankStatePictures::drawAhead(qreal ratio)
{
    static QSet<qreal> asked;
    if (asked.contains(ratio))
        return;
    // Noted before the work starts, so a second call during the drawing queues nothing.
    asked.insert(ratio);
    platform::DispatchQueue::global(platform::QueuePriority::Background).async([ratio] {
        std::vector<std::pair<QString, QImage>> pictures;
        for (const char *name : kNames)
            pictures.emplace_back(QString::fromLatin1(name),
                                  draw(QString::fromLatin1(name), ratio));
        platform::DispatchQueue::main().async([ratio, pictures = std::move(pictures)] {
            for (const auto &[name, image] : pictures)
                drawn().insert(keyOf(name, ratio), image);
        });
    });
}

QImage BlankStatePictures::picture(const QString &name, qreal ratio)
{
    const QString key = keyOf(name, ratio);
    auto it = drawn().constFind(key);
    // A null image is kept as well, so an unknown name is tried once.
    if (it == drawn().constEnd())
        it = drawn().insert(key, draw(name, ratio));
    return *it;
}

bool BlankStatePictures::isDrawn(const QString &name, qreal ratio)
{
    return drawn().contains(keyOf(name, ratio));
}

} // namespace tarnwick
