/*
 * Fills the current store with accounts and their folders through a short-lived store stack and
 * engine. The records are inserted into the main context, each folder linked to its account, and a
 * single save at the end writes them together. The contexts are handed to the engine before that
 * save, since its data store service carries it out.
 */
#include "bench/BenchFolderStore.h"

#include "platform/NetworkReachability.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "store/Account.h"
#include "store/DataStoreService.h"
#include "store/Folder.h"
#include "store/StoreStack.h"
#include "sync/TarnwickService.h"

#include <chrono>

namespace tarnwick::bench {

bool saveFolderAccounts(const QList<FolderAccount> &accounts)
{
    StoreStack stack;
    const auto main = stack.managedObjectContext();
    if (!main)
        return false;
    TarnwickService engine;
    engine.setManagedObjectContext(main);
    engine.dataStoreService()->setPrivateWriterContext(stack.privateWriterContext());
    for (int a = 0; a < accounts.size(); ++a) {
        auto *account = insertRecord<Account>(*main);
        account->setAccountName(QStringLiteral("Account %1").arg(a));
        account->setAddress(QStringLiteral("user%1@bench.invalid").arg(a));
        account->setServer(QStringLiteral("127.0.0.1"));
        account->setPort(1);
        account->setInboxFolderPath(QStringLiteral("INBOX"));
        account->setNamespacePrefix(accounts[a].namespacePrefix);
        account->setNamespaceDelimiter(accounts[a].delimiter);
        for (const QString &path : accounts[a].paths) {
            auto *folder = insertRecord<Folder>(*main);
            folder->setPath(path);
            folder->setAccount(account);
        }
    }
    // An empty result means success; a value is the error. The wait is limited to 60 seconds.
    return !engine.dataStoreService()->saveMainAndWait(std::chrono::seconds(60)).has_value();
}

} // namespace tarnwick::bench
