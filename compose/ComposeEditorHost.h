#pragma once

class QUrl;

namespace tarnwick {

// What the editor view tells the compose window that owns it. The window implements it and
// hands itself to the view during its set-up; a view without one tells nobody. Main thread.
class ComposeEditorHost {
public:
    virtual ~ComposeEditorHost() = default;

    // The page finished its first load and takes calls; later loads are not reported.
    virtual void editorPageReady() = 0;
    // A drag entered the editor: the window opens its attachment strip with its instructions.
    virtual void draggingEntered() = 0;
    // A drag ended inside the editor: what was dropped is the page's business.
    virtual void didDragInlineImage() = 0;
    // A clicked http, https or mailto link; the editor keeps its page.
    virtual void openLink(const QUrl &url) = 0;
};

} // namespace tarnwick
