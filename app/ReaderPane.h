#pragma once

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
    // Shows the preview of a draft of a new message (a record of the main context).
    virtual void setDraft(Draft *draft) {}
    // Shows the page for `count` selected rows, of drafts or of threads.
    virtual void setBatchSelect(int count, bool drafts) {}
    // Opens the draft for editing in a compose window.
    virtual void openDraft(Draft *draft) {}
    // Writes a reply (1), a reply to all (2) or a forward (4) of the thread shown.
    virtual void replyToShownThread(int replyType) {}
};

} // namespace tarnwick
