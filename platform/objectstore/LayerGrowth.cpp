#include "platform/objectstore/LayerGrowth.h"

#include <utility>

namespace tarnwick::platform {

namespace {

// Below this room a table grows in place: its rehash under the lock is shorter than the copy.
constexpr qsizetype kLargeTable = 8192;

template<class Table, class Hash>
void planOne(Table &table, const Hash &current)
{
    table.wanted = current.capacity() >= kLargeTable && current.size() * 2 > current.capacity();
    if (table.wanted)
        table.shared = current;
}

template<class Table>
void buildOne(Table &table)
{
    if (!table.wanted)
        return;
    table.grown = table.shared;
    // Reserving on a shared table copies it into the larger one; the shared one is not touched.
    table.grown.reserve(table.shared.capacity() * 2);
}

template<class Table, class Hash>
void installOne(Table &table, Hash &current)
{
    // A change since plan() would have detached the layer's table from the shared one.
    if (table.wanted && current.isSharedWith(table.shared))
        std::swap(current, table.grown);
}

} // namespace

void LayerGrowth::plan(const Layer &layer)
{
    planOne(m_byTarget, layer.byTarget);
    planOne(m_byValue, layer.byValue);
    planOne(m_links, layer.links);
    planOne(m_linksBySide, layer.linksBySide);
}

bool LayerGrowth::isEmpty() const
{
    return !m_byTarget.wanted && !m_byValue.wanted && !m_links.wanted && !m_linksBySide.wanted;
}

void LayerGrowth::build()
{
    buildOne(m_byTarget);
    buildOne(m_byValue);
    buildOne(m_links);
    buildOne(m_linksBySide);
}

void LayerGrowth::install(Layer &layer)
{
    installOne(m_byTarget, layer.byTarget);
    installOne(m_byValue, layer.byValue);
    installOne(m_links, layer.links);
    installOne(m_linksBySide, layer.linksBySide);
}

} // namespace tarnwick::platform
