#include "app/SidebarPane.h"

#include <array>

namespace tarnwick {

void SidebarPane::segmentSelectionChanged(int segment)
{
    // Inbox, Today's Reminders, Set Aside, Upcoming Reminders.
    static constexpr std::array<int, 4> kCategories{1, 6, 2, 17};
    if (segment >= 0 && segment < int(kCategories.size()))
        openCategory(kCategories[std::size_t(segment)]);
}

} // namespace tarnwick
