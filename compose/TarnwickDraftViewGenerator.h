#pragma once

#include "reader/DraftViewGenerator.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace tarnwick {

class AppDelegate;

// The draft preview the reader shows for a draft row, and the way back into a compose window.
// The page is our template: the header values escaped (non-ASCII as references too), the
// draft's HTML as the document of a sandboxed frame that runs no script, and the two action
// links in our page's own frame. Main thread; drafts are records of the main context.
class TarnwickDraftViewGenerator final : public DraftViewGenerator {
public:
    // The hub whose compose factory reopens drafts; until set, reopening does nothing.
    void setHub(AppDelegate *hub) { m_hub = hub; }

    QString htmlForDraft(Draft &draft) override;
    // Through the shell's factory as a new message with the draft's fields; the window that
    // already edits the draft comes to the front instead.
    void openComposeForDraft(Draft &draft) override;

    // The page measured against `now`; empty when the template is missing.
    static QString htmlForDraft(const Draft &draft, const QDateTime &now);
    // The template filled in one pass, so that a "%@" inside a value is never read as a slot.
    // Slots past the values given are left empty.
    static QString fill(const QString &format, const QStringList &values);
    // How long ago `date` was, measured against `now`: seconds, minutes and hours in words,
    // then the date itself.
    static QString dateDiff(const QDateTime &date, const QDateTime &now);
    // The template as shipped; empty when missing or not UTF-8.
    static QString templateText();

private:
    AppDelegate *m_hub = nullptr;
};

} // namespace tarnwick
