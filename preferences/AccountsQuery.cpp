/*
 * Sets up a fetched-results controller for the accounts: one fetch at once, then a plain call
 * without details for later changes. The caller owns the result and must be ready for null.
 */
#include "preferences/AccountsQuery.h"

#include "platform/objectstore/FetchedResultsController.h"
#include "store/Account.h"
#include "sync/TarnwickService.h"

namespace tarnwick {

std::unique_ptr<platform::FetchedResultsController>
AccountsQuery::follow(TarnwickService &engine, const QString &sortKey,
                      std::function<void()> changed)
{
    const TarnwickService::Context main = engine.managedObjectContext();
    if (!main)
        return nullptr;
    auto accounts = std::make_unique<platform::FetchedResultsController>(
        main, platform::FetchRequest(Account::entityName(), {}, {{sortKey, false}}));
    if (Status failed = accounts->performFetch()) {
        qWarning("the accounts could not be followed: %s", qPrintable(failed->description));
        return nullptr;
    }
    // Set only after the first fetch, so that fetch does not run `changed`; the caller reads the
    // first rows itself.
    accounts->setChangeHandler(
        [changed = std::move(changed)](const platform::FetchedResultsController::Changes &) {
            changed();
        });
    return accounts;
}

} // namespace tarnwick
