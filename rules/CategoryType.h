#pragma once

namespace tarnwick {

// The place of a thread, as kept in each folder record's `category`. Stored as a plain
// integer, so values outside the list can reach the rules and are answered, not trusted.
enum CategoryType : int {
    CategoryNone = 0,
    CategoryInbox = 1,
    CategorySetAside = 2,
    CategoryArchive = 3,
    CategorySent = 4,
    CategoryDeleted = 5,
    CategoryTodaysReminders = 6,
    CategoryCompose = 7,
    CategoryAdvancedReview = 8,
    CategoryFolderPath = 9,
    CategoryFolder = 10,
    CategoryPastDue = 11,
    CategoryOther = 12,
    CategoryNewsletter = 13,
    CategoryUpdate = 14,
    CategoryJunk = 15,
    CategoryMixed = 16,
    CategoryUpcomingReminders = 17,
    CategoryDrafts = 18,
    CategoryList = 19,
    CategorySearch = 20,
    CategoryNexil = 21,
    CategoryVantry = 22,
};

} // namespace tarnwick
