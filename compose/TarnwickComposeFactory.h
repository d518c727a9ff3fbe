#pragma once

#include "reader/ComposeFactory.h"

namespace tarnwick {

class AppDelegate;

// The reader's replies, forwards and "mailto" links, handed to the shell's compose-window
// factory. Main thread.
class TarnwickComposeFactory final : public ComposeFactory {
public:
    // Until set, nothing opens.
    void setHub(AppDelegate *hub) { m_hub = hub; }

    void openCompose(const QString &to, const QString &cc, const QString &bcc,
                     const QString &subject, const QString &body, const QStringList &attachments,
                     Message *referenced, int replyType) override;
    void openMailtoLink(const QString &link) override;

private:
    AppDelegate *m_hub = nullptr;
};

} // namespace tarnwick
