#include <QFile>
#include <QImage>
#include <QStringList>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// The icon the desktop file names is ours and draws at the sizes launchers ask for.
TEST(ResourcesTest, TheIconDrawsAtLauncherSizes)
{
    const QString icon = QStringLiteral(TW_SOURCE_DIR "/resources/org.tarnwick.Tarnwick.svg");
    for (int size : {16, 48, 256}) {
        QImage image(icon);
        ASSERT_FALSE(image.isNull()) << "no SVG image support, or a broken icon";
        image = image.scaled(size, size);
        EXPECT_EQ(image.size(), QSize(size, size));
        // Not blank: the tile's colour reaches the middle.
        EXPECT_NE(image.pixelColor(size / 2, size / 4).alpha(), 0) << size;
    }
}

TEST(ResourcesTest, TheDesktopFileStartsTheProgramWithItsIcon)
{
    QFile file(QStringLiteral(TW_SOURCE_DIR "/resources/org.tarnwick.Tarnwick.desktop"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    for (const char *line :
         {"Exec=tarnwick %U", "Icon=org.tarnwick.Tarnwick", "Categories=Network;Email;"})
        EXPECT_TRUE(lines.contains(QLatin1String(line))) << line;
}

} // namespace
} // namespace tarnwick
