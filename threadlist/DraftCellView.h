#pragma once

#include "threadlist/ThreadCellView.h"

namespace tarnwick {

class Draft;

// A local draft's row: recipients, subject and the body on one line, and in place of the
// completion circle the reply glyph (a draft of a thread) or the pencil. Main thread.
class DraftCellView final : public ThreadCellView {
public:
    using ThreadCellView::ThreadCellView;

    void setDraft(Draft *draft, int width);
    platform::ObjectID draftID() const { return m_draftID; }
    // Line breaks become spaces and runs of spaces one space.
    static QString oneLine(const QString &body);

private:
    platform::ObjectID m_draftID;
};

} // namespace tarnwick
