#pragma once

#include <QtGlobal>

class QKeyEvent;

namespace tarnwick {

class AppDelegate;
class Draft;
class TarnwickService;
class Thread;

// The conversation reader as the shell drives it. This base is the stand-in until the real
// reader exists: it shows nothing and uses no key. Main thread.
class ReaderPane {
public:
    virtual ~ReaderPane() = default;
    // Called once, when the hub and its main window exist and before anything else: the real
    // pane puts its view into its frame of the main window here.
    virtual void attach(AppDelegate &hub) {}

    // Collapse the pane at the next set-up without a thread.
    virtual void setNeedsToCollapse(bool collapse) {}
    virtual void setEmailService(TarnwickService &engine) {}
    // Shows no thread.
    virtual void clearThread() {}
    // The action bar's Complete action is off while the list shows completed threads.
    virtual void disableCompleteAction(bool disable) {}
    // Opens the reader pane when closed and closes it when open.
    virtual void toggleOpenClosed() {}
    // A place was chosen while the Nexil pane showed: the reader takes its width back.
    virtual void openAfterNexil() {}
    // True when the reader used the key event (key-down or key-up).
    virtual bool capturesEvent(QKeyEvent *event) { return false; }

    // Shows the thread (a record of the main context; null for none), also when it is the one
    // already shown.
    virtual void setThread(Thread *thread) {}

    // The page shown when nothing is selected.
    virtual void loadBlankState() {}
    // The page of several selected rows: `count` threads, or drafts when `drafts` (the thread
    // list shows the Drafts place). Shows no thread.
    virtual void setBatchSelect(qint64 count, bool drafts) {}
    // The preview of a local draft (a record of the main context); shows no thread.
    virtual void setDraft(Draft *draft) {}
    // The previewed draft in a compose window; nothing when none is previewed or it is gone.
    virtual void openDraft() {}
    // Deletes the previewed draft; nothing when none is previewed or it is gone.
    virtual void deleteDraft() {}
    // Opens the draft of a new message for editing in a compose window.
    virtual void openComposeForDraft(Draft *draft) {}
    // Writes a reply (1), a reply to all (2) or a forward (4) of the thread shown.
    virtual void replyToShownThread(int replyType) {}
    // Closes the attachment preview window when it shows (the list took the keyboard).
    virtual void closeFilePreview() {}
    // A window with the raw source of the thread shown; nothing without a thread.
    virtual void openOriginal() {}
    // Fetches the bodies of the thread shown again; nothing without a thread.
    virtual void redownloadContents() {}
};

} // namespace tarnwick
