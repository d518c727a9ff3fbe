#pragma once

#include <QString>

namespace tarnwick {

// The one title that stands for a separator line in the lists behind pop-up menus (the
// folder pickers, the sound list): menus that find it draw a separator instead of an item.
// It begins with a control character, which no folder path or sound name carries.
inline QString separatorMarkerTitle()
{
    return QStringLiteral("\x01--separator--");
}

} // namespace tarnwick
