#pragma once

#include <QUrl>

namespace tarnwick {

// Opens a web link outside the application: the desktop's opener. Main thread.
class LinkOpener {
public:
    virtual ~LinkOpener() = default;
    virtual void openUrl(const QUrl &url);
};

} // namespace tarnwick
