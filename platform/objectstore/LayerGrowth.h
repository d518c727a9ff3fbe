#pragma once

#include "platform/objectstore/ContextPrivate.h"

namespace tarnwick::platform {

// Grows a layer's large tables before they fill, by copying them into larger ones without the
// layer's lock. A table that fills grows in place on the next insertion, rehashing every entry
// under the lock; for a root's layer during a large save that took long enough for a reader
// waiting on the lock (the main thread, painting) to miss its frame. The index tables are
// grown so; the rows are left to grow in place, where a row moves without its values, which
// a copy would allocate again. Used by the one thread that folds into the layer; readers only
// ever see whole tables.
class LayerGrowth {
public:
    // Under the layer's lock: shares each large table that fewer than half its room is left in.
    void plan(const Layer &layer);
    bool isEmpty() const;
    // Without the lock: copies the shared tables into tables of twice the room.
    void build();
    // Under the lock: the larger copies replace the tables nothing changed since plan(). The
    // replaced tables stay here and are freed with this object, after the lock is let go.
    void install(Layer &layer);

private:
    template<class Hash>
    struct Table {
        Hash shared;
        Hash grown;
        bool wanted = false;
    };

    Table<decltype(Layer::byTarget)> m_byTarget;
    Table<decltype(Layer::byValue)> m_byValue;
    Table<decltype(Layer::links)> m_links;
    Table<decltype(Layer::linksBySide)> m_linksBySide;
};

} // namespace tarnwick::platform
