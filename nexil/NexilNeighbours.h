#pragma once

#include "platform/objectstore/ManagedObjectContext.h"

#include <QString>

#include <functional>
#include <memory>

namespace tarnwick {

class Message;
class SearchFieldController;
class SidebarPane;
class TarnwickService;
class ThreadListPane;

// What the Nexil pane and its parts reach outside themselves, given by the shell. Every member
// may be empty; what needs a missing one does nothing. Main thread.
struct NexilNeighbours {
    std::shared_ptr<ThreadListPane> threadList;
    std::shared_ptr<SidebarPane> sidebar;
    std::shared_ptr<SearchFieldController> search;
    // The main context: row actions read their thread's records there.
    std::shared_ptr<platform::ManagedObjectContext> mainContext;
    // Moves completed threads; not owned.
    TarnwickService *engine = nullptr;
    // The compose factory's reply form: To, Cc, subject, body, the referenced message (of the
    // main context) and the reply type.
    std::function<void(const QString &to, const QString &cc, const QString &subject,
                       const QString &body, Message *referenced, int replyType)>
        openReply;
};

} // namespace tarnwick
