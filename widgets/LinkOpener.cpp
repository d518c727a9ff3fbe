/*
 * Passes the link to QDesktopServices; subclasses can override this.
 */
#include "widgets/LinkOpener.h"

#include <QDesktopServices>

namespace tarnwick {

void LinkOpener::openUrl(const QUrl &url)
{
    QDesktopServices::openUrl(url);
}

} // namespace tarnwick
