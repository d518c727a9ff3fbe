/*
 * Starts a sync of all accounts when the pane loads.
 */
#include "app/ThreadListPane.h"

#include "sync/TarnwickService.h"

namespace tarnwick {

void ThreadListPane::load(TarnwickService &engine)
{
    engine.syncAllAccounts();
}

} // namespace tarnwick
