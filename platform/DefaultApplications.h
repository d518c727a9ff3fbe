#pragma once

#include <QString>

namespace tarnwick::platform {

// The desktop's default applications (the freedesktop mimeapps.list of the user's
// configuration folder, through GIO): which desktop file handles a content type or a URL
// scheme ("x-scheme-handler/mailto"), and the user's choice of one. Failures are reported by
// the result only. Main thread.
class DefaultApplications final {
public:
    // The desktop file id ("org.example.App.desktop") of the type's default, empty for none.
    static QString defaultFor(const QString &contentType);
    // Makes the installed desktop file the type's default; false when it is not installed or
    // the choice could not be written.
    static bool setDefault(const QString &desktopId, const QString &contentType);
    // Forgets the user's choices for the type.
    static bool reset(const QString &contentType);

    DefaultApplications() = delete;
};

} // namespace tarnwick::platform
