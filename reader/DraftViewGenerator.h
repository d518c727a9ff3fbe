#pragma once

#include <QString>

namespace tarnwick {

class Draft;

// The draft preview's page and the way back to editing, as the compose windows provide them.
// The compose windows come with their own work; this base is the stand-in: an empty page and
// no window. Main thread; drafts are records of the main context.
class DraftViewGenerator {
public:
    virtual ~DraftViewGenerator() = default;

    // The whole preview page of the draft; the reader serves it under its own content policy.
    virtual QString htmlForDraft(Draft &draft) { return {}; }
    // Opens a compose window on the draft, or brings forward the one that edits it.
    virtual void openComposeForDraft(Draft &draft) {}
};

} // namespace tarnwick
