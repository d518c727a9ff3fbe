#pragma once

#include <QString>

#include <optional>

namespace tarnwick {

class Message;
class MessageFiles;

// The body block of one message on the conversation page: the message document written to
// its own file and shown in a frame sandboxed without scripts, its quoted part split off into
// a second file and frame when the page shows two or more messages, and the escaped preview
// line. A frame the page does not show at first stays inside a template element, for the page
// to put in place when it first shows it. HTML bodies keep their markup (the frame contains it);
// plain bodies are escaped before their links are made. Main thread.
class MessageBodyBlock final {
public:
    struct Inputs {
        // Messages on the page; the quoted part is split off only for two or more.
        int numberOfMessagesShown = 0;
        // The zoom offset in percentage points when zoom is on.
        std::optional<int> zoomFactor;
        // Whether this page build loads remote content.
        bool loadsRemote = false;
        // Tells this build's frames from an earlier build's, whose documents the engine may
        // still hold under the same file name.
        int revision = 0;
        // Whether the message starts open. A closed message's frame, like every quoted part's,
        // is made only when the page first shows it.
        bool startsOpen = true;
    };

    static constexpr int minimumZoom = -50;
    static constexpr int maximumZoom = 200;

    static QString html(const Message &message, const Inputs &inputs, const MessageFiles &files);
    // "zoom: <100 + f>% !important;" with f clamped to the zoom range; empty without zoom.
    static QString zoomText(std::optional<int> factor);
    static QString downloadingText() { return QStringLiteral("Downloading contents..."); }

    MessageBodyBlock() = delete;
};

} // namespace tarnwick
