#pragma once

class QWebEngineProfile;

namespace tarnwick {

// The page's action schemes ("tw-app-reply:" and the others). They must be registered before
// the application object exists, and a profile needs a handler for each, or the engine
// blocks a script's navigation to them before the navigation policy sees it. The handler
// serves nothing: an action URL is never loaded. The draft preview's scheme is registered
// here too; its server is the reader's own.
class ReaderSchemes final {
public:
    static void registerSchemes();
    static void installHandlers(QWebEngineProfile &profile);

    ReaderSchemes() = delete;
};

} // namespace tarnwick
