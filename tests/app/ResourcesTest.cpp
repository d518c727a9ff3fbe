#include <QImage>
#include <QSettings>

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
    QSettings entry(QStringLiteral(TW_SOURCE_DIR "/resources/org.tarnwick.Tarnwick.desktop"),
                    QSettings::IniFormat);
    entry.beginGroup(QStringLiteral("Desktop Entry"));
    EXPECT_EQ(entry.value("Exec").toString(), "tarnwick %U");
    EXPECT_EQ(entry.value("Icon").toString(), "org.tarnwick.Tarnwick");
    EXPECT_EQ(entry.value("Categories").toString(), "Network;Email;");
}

} // namespace
} // namespace tarnwick
