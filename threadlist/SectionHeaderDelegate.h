#pragma once

#include <QString>

namespace tarnwick {

// What a collapsible section header asks its owner; the argument is the header's title.
class SectionHeaderDelegate {
public:
    virtual ~SectionHeaderDelegate() = default;
    virtual void collapseSection(const QString &title) = 0;
    virtual void expandSection(const QString &title) = 0;
    virtual bool sectionIsCollapsed(const QString &title) const = 0;
};

} // namespace tarnwick
