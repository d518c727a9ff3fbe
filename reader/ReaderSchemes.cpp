/*
 * Makes the reader's own URL schemes known to the engine, then gives a profile a handler for the
 * action schemes. registerSchemes() has to run first, before the application object exists;
 * installHandlers() runs for each profile that shows reader pages.
 */
#include "reader/ReaderSchemes.h"

#include "reader/ActionUrl.h"
#include "reader/DraftPageServer.h"
#include "widgets/RefusingSchemeHandler.h"

#include <QWebEngineProfile>
#include <QWebEngineUrlScheme>

namespace tarnwick {

void ReaderSchemes::registerSchemes()
{
    for (const QString &name : ActionUrl::schemes()) {
        // An unknown name gives a scheme with an empty name, so equal names mean that it is
        // registered already; a repeated call therefore registers nothing twice.
        if (QWebEngineUrlScheme::schemeByName(name.toLatin1()).name() == name.toLatin1())
            continue;
        QWebEngineUrlScheme scheme(name.toLatin1());
        scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
        QWebEngineUrlScheme::registerScheme(scheme);
    }
    if (QWebEngineUrlScheme::schemeByName(DraftPageServer::scheme()).name() !=
        DraftPageServer::scheme()) {
        QWebEngineUrlScheme draft(DraftPageServer::scheme());
        draft.setSyntax(QWebEngineUrlScheme::Syntax::Path);
        draft.setFlags(QWebEngineUrlScheme::SecureScheme);
        QWebEngineUrlScheme::registerScheme(draft);
    }
}

void ReaderSchemes::installHandlers(QWebEngineProfile &profile)
{
    // One handler serves all the action schemes, and the profile owns it.
    auto *handler = new RefusingSchemeHandler(&profile);
    for (const QString &name : ActionUrl::schemes()) {
        if (!profile.urlSchemeHandler(name.toLatin1()))
            profile.installUrlSchemeHandler(name.toLatin1(), handler);
    }
}

} // namespace tarnwick
