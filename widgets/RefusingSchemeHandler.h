#pragma once

#include <QWebEngineUrlSchemeHandler>

namespace tarnwick {

// A scheme handler that serves nothing: every request is denied. A profile needs a handler for
// an action scheme, or the engine blocks a navigation to it before the page's navigation
// policy sees it. Main thread.
class RefusingSchemeHandler final : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob *job) override;
};

} // namespace tarnwick
