#include "store/StoreShutdown.h"

#include "store/DataStoreService.h"
#include "store/StoreStack.h"

#include <QDebug>

namespace tarnwick {

StoreShutdown::StoreShutdown(StoreStack &stack, DataStoreService &service)
    : m_stack(stack)
    , m_service(service)
{
}

void StoreShutdown::setQuitAnywayQuestion(QuitAnywayQuestion question)
{
    m_quitAnyway = std::move(question);
}

void StoreShutdown::setCommitEditing(CommitEditing commit)
{
    m_commitEditing = std::move(commit);
}

void StoreShutdown::saveChangesToDisk()
{
    m_service.saveMainOverride(true);
}

Status StoreShutdown::saveChangesToDisk(std::chrono::milliseconds bound)
{
    return m_service.saveMainAndWait(bound);
}

StoreShutdown::TerminateReply
StoreShutdown::applicationShouldTerminate(std::chrono::milliseconds bound)
{
    const auto main = m_stack.existingManagedObjectContext();
    if (!main)
        return TerminateReply::TerminateNow;
    if (m_commitEditing && !m_commitEditing()) {
        qWarning().noquote()
            << "StoreShutdown:applicationShouldTerminate unable to commit editing to terminate";
        return TerminateReply::TerminateCancel;
    }
    // A pending write counts as a change too: saving the main context only into the writer
    // context would leave those changes out of the file once the process ends. So does a
    // save of the queued context still on its way to the main context.
    if (!main->hasChanges() && !m_service.hasPendingWrite() && !m_service.hasSavesUnderWay())
        return TerminateReply::TerminateNow;
    const Status failed = m_service.saveMainAndWait(bound);
    if (!failed)
        return TerminateReply::TerminateNow;

    qWarning().noquote() << "store: could not save while quitting:" << failed->description;
    if (!m_quitAnyway)
        return TerminateReply::TerminateCancel;
    const QuitAlert alert{
        QStringLiteral("Could not save changes while quitting. Quit anyway?"),
        QStringLiteral(
            "Quitting now will lose any changes you have made since the last successful save"),
        QStringLiteral("Quit anyway"),
        QStringLiteral("Cancel"),
        *failed,
    };
    return m_quitAnyway(alert) ? TerminateReply::TerminateNow : TerminateReply::TerminateCancel;
}

} // namespace tarnwick
