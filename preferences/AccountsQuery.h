#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace tarnwick {

namespace platform {
class FetchedResultsController;
}
class TarnwickService;

// The panes' live query of the accounts in the engine's main context, sorted by one key
// ascending. Main thread.
class AccountsQuery final {
public:
    // Fetches the accounts and has `changed` run after any change of an account (its address
    // and aliases among them). Null, with a warning logged, when there is no main context or
    // the fetch fails.
    static std::unique_ptr<platform::FetchedResultsController>
    follow(TarnwickService &engine, const QString &sortKey, std::function<void()> changed);

    AccountsQuery() = delete;
};

} // namespace tarnwick
