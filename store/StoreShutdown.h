#pragma once

#include "platform/Error.h"

#include <QString>

#include <chrono>
#include <functional>

namespace tarnwick {

class DataStoreService;
class StoreStack;

// The store's part of quitting, for the shell: the forced write of the store file and the
// answer to "may the application end now?". It decides without any user interface; the one
// question for the user goes through the quit-anyway hook, which the shell answers with its
// alert. Main thread only.
class StoreShutdown final {
public:
    enum class TerminateReply { TerminateNow, TerminateCancel };

    // What the shell shows when the changes cannot be saved while quitting.
    struct QuitAlert {
        QString message;
        QString information;
        QString quitButton;
        QString cancelButton;
        Error error;
    };
    // Answers true for "Quit anyway", false for "Cancel".
    using QuitAnywayQuestion = std::function<bool(const QuitAlert &alert)>;
    // Ends pending edits of the user interface; false when they could not be committed.
    using CommitEditing = std::function<bool()>;

    static constexpr std::chrono::milliseconds kWriteBound{10000};

    StoreShutdown(StoreStack &stack, DataStoreService &service);

    void setQuitAnywayQuestion(QuitAnywayQuestion question);
    void setCommitEditing(CommitEditing commit);

    // Forces the store write and returns at once.
    void saveChangesToDisk();
    // Forces the store write and waits for it, at most `bound`: the quit path's write.
    Status saveChangesToDisk(std::chrono::milliseconds bound);
    // Without a main context, or with nothing left to write, the application may end now.
    // Otherwise the main context and then the file are written (waited for, bounded); when
    // that fails the quit-anyway question decides. Without a question the answer is cancel,
    // so that nothing is lost unasked.
    TerminateReply applicationShouldTerminate(std::chrono::milliseconds bound = kWriteBound);

private:
    StoreStack &m_stack;
    DataStoreService &m_service;
    QuitAnywayQuestion m_quitAnyway;
    CommitEditing m_commitEditing;
};

} // namespace tarnwick
