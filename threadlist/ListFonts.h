#pragma once

#include <QColor>
#include <QFont>

namespace tarnwick {

// The faces the thread list draws with. The named Helvetica faces fall back to the system
// font of the same size where they are not installed; sizes are in pixels, one per point.
namespace listfonts {
QFont helvetica(int size);
QFont helveticaLight(int size);
QFont helveticaMedium(int size);
QFont system(int size);
// The icon font; the system font of `fallbackSize` when it is missing.
QFont icons(int size, int fallbackSize = 0);
inline const QColor kAccent{0xa0, 0x21, 0x21};
} // namespace listfonts

} // namespace tarnwick
