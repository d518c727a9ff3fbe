/*
 * Asks GIO which application handles a content type, and records or clears the user's choice; each
 * call stands alone and keeps no state. GIO objects and errors are released here, so callers see
 * only Qt values and bools.
 */
#include "platform/DefaultApplications.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

namespace tarnwick::platform {

QString DefaultApplications::defaultFor(const QString &contentType)
{
    GAppInfo *info = g_app_info_get_default_for_type(contentType.toUtf8().constData(), FALSE);
    if (!info)
        return {};
    const char *id = g_app_info_get_id(info);
    // The id belongs to info and may be null, so it is copied before the unref.
    const QString answer = id ? QString::fromUtf8(id) : QString();
    g_object_unref(info);
    return answer;
}

bool DefaultApplications::setDefault(const QString &desktopId, const QString &contentType)
{
    GDesktopAppInfo *info = g_desktop_app_info_new(desktopId.toUtf8().constData());
    if (!info)
        return false;
    GError *error = nullptr;
    const gboolean done = g_app_info_set_as_default_for_type(
        G_APP_INFO(info), contentType.toUtf8().constData(), &error);
    if (error)
        g_error_free(error);
    g_object_unref(info);
    return done;
}

bool DefaultApplications::reset(const QString &contentType)
{
    g_app_info_reset_type_associations(contentType.toUtf8().constData());
    return true;
}

} // namespace tarnwick::platform
