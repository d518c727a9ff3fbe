#pragma once

#include <QString>
#include <QStringList>

namespace tarnwick {

// Our own page resources (head, style, script), built into the program, and the content
// policy of every page the reader loads: scripts only by the hashes of our own script, the
// two flag scripts and the frames' load handler; no plug-ins, forms or remote loads; frames
// and pictures from files. Pure; any thread.
class PageResources final {
public:
    // The flag scripts the page assembly writes, exactly as written.
    static QString reversedFlag() { return QStringLiteral("var reversed = false;"); }
    static QString imageButtonFlag(bool needed);
    // The load handler each main message frame carries.
    static QString frameLoadHandler() { return QStringLiteral("load(this,true)"); }

    // The head text: document start, policy, style, script, body start.
    static QString headText();
    static QString policy();
    static QString pageScript();

    PageResources() = delete;
};

} // namespace tarnwick
