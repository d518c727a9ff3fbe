#pragma once

#include <QtGlobal>

#include <optional>

namespace tarnwick {

// What a Nexil count tab tells the list that holds it: the tab with this index was clicked. An
// absent index comes from a tab the list never registered. Main thread.
class NMCountTabProtocol {
public:
    virtual ~NMCountTabProtocol() = default;
    virtual void countTabSelected(std::optional<qint64> ident) = 0;
};

} // namespace tarnwick
