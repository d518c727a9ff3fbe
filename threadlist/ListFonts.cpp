/*
 * Builds the list's fonts from a family, weight and pixel size, with the system font behind them.
 */
#include "threadlist/ListFonts.h"

#include <QFontDatabase>

namespace tarnwick::listfonts {

namespace {

QFont face(const QString &family, QFont::Weight weight, int size)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // Qt tries the families in order, so the system family serves when the named one is absent.
    font.setFamilies({family, font.family()});
    font.setWeight(weight);
    font.setPixelSize(size);
    return font;
}

} // namespace

QFont helvetica(int size)
{
    return face(QStringLiteral("Helvetica Neue"), QFont::Normal, size);
}

QFont helveticaLight(int size)
{
    return face(QStringLiteral("Helvetica Neue"), QFont::Light, size);
}

QFont helveticaMedium(int size)
{
    return face(QStringLiteral("Helvetica Neue"), QFont::Medium, size);
}

QFont system(int size)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(size);
    return font;
}

QFont icons(int size, int fallbackSize)
{
    // Looked up once, on the first call; an icon font registered after that goes unnoticed.
    static const bool installed = QFontDatabase::families().contains(QStringLiteral("FontAwesome"));
    // With the default of 0, FontAwesome is requested even when missing and Qt picks the
    // substitute.
    if (!installed && fallbackSize > 0)
        return system(fallbackSize);
    QFont font(QStringLiteral("FontAwesome"));
    font.setPixelSize(size);
    return font;
}

} // namespace tarnwick::listfonts
