#pragma once

#include "app/ThreadListPane.h"

#include <QList>
#include <QString>
#include <QStringList>

// A store of many accounts with many folders, for the sidebar and panes benchmarks.
namespace tarnwick::bench {

struct FolderAccount {
    QString namespacePrefix;
    QString delimiter;
    QStringList paths;
};

// Saves one account per entry ("Account n", user<n>@bench.invalid, Inbox "INBOX") with its
// folders into the store of the current data home, and waits for the file. False when the
// store cannot be opened or saved.
bool saveFolderAccounts(const QList<FolderAccount> &accounts);

// A thread list that neither syncs nor shows anything, so that a benchmark of the shell
// measures its own pane alone.
class QuietThreadList final : public ThreadListPane {
public:
    void load(TarnwickService &) override {}
};

} // namespace tarnwick::bench
