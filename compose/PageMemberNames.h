#pragma once

namespace tarnwick {

// The names of the members of a web page's document and window. An element whose "name" (or,
// for some elements, "id") is one of them stands in for that member on document: a page script
// calling document.getElementById then calls the element. Any thread.
class PageMemberNames final {
public:
    // Exact, case-sensitive, as the page looks names up.
    static bool contains(const char *name);

    PageMemberNames() = delete;
};

} // namespace tarnwick
