/*
 * Fails each request job at once with RequestDenied, without reading its URL.
 */
#include "widgets/RefusingSchemeHandler.h"

#include <QWebEngineUrlRequestJob>

namespace tarnwick {

void RefusingSchemeHandler::requestStarted(QWebEngineUrlRequestJob *job)
{
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
}

} // namespace tarnwick
