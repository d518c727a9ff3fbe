#pragma once

#include "reader/ReaderExtras.h"
#include "threadlist/ThreadListPopovers.h"
#include "threadlist/ThreadTableViewController.h"

#include <memory>

namespace tarnwick {

// What the reader asks of the thread list beside it: the row clicked last, and the panel of
// the action bar's hidden buttons, which the list's popovers show. Main thread.
class ListReaderExtras final : public ReaderExtras {
public:
    explicit ListReaderExtras(std::weak_ptr<ThreadTableViewController> list)
        : m_list(std::move(list))
    {
    }

    bool openLastClickedRow() override
    {
        const auto list = m_list.lock();
        return list && list->openLastClickedRow();
    }
    void openMoreActionsPanel(const QStringList &hiddenButtons, QWidget *anchor) override
    {
        if (const auto list = m_list.lock())
            list->popovers().openMoreActions(hiddenButtons, list->actionBar(), anchor);
    }

private:
    std::weak_ptr<ThreadTableViewController> m_list;
};

} // namespace tarnwick
