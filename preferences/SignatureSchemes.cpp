/*
 * Serves the signature editor's page and its helper files from the application's resources under
 * one custom scheme, and refuses loads of a second one that only signals a store request.
 * registerSchemes has to run first, before the application object exists; profile then builds the
 * one shared profile on its first call and ties both handlers to it. Paths are matched against a
 * fixed table, so other requests fail as not found.
 */
#include "preferences/SignatureSchemes.h"

#include "widgets/RefusingSchemeHandler.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

namespace tarnwick {

namespace {

struct Served {
    const char *path;
    const char *resource;
    const char *type;
};

constexpr Served kServed[] = {
    {"signature.html", ":/preferences/signature.html", "text/html"},
    {"signature.js", ":/preferences/signature.js", "text/javascript"},
    {"signature.css", ":/preferences/signature.css", "text/css"},
    {"qwebchannel.js", ":/qtwebchannel/qwebchannel.js", "text/javascript"},
};

class PageHandler final : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    void requestStarted(QWebEngineUrlRequestJob *job) override
    {
        // A path-syntax URL has no host or leading slash, so the path of
        // tw-signature:signature.html is exactly "signature.html".
        const QString path = job->requestUrl().path();
        for (const Served &served : kServed) {
            if (path != QLatin1String(served.path))
                continue;
            QFile file(QString::fromLatin1(served.resource));
            if (!file.open(QIODevice::ReadOnly))
                break;
            // The job owns the buffer, which must stay readable until the reply is sent.
            auto *buffer = new QBuffer(job);
            buffer->setData(file.readAll());
            buffer->open(QIODevice::ReadOnly);
            job->reply(QByteArray(served.type) + "; charset=utf-8", buffer);
            return;
        }
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    }
};

} // namespace

QByteArray SignatureSchemes::scheme()
{
    return QByteArrayLiteral("tw-signature");
}

QByteArray SignatureSchemes::actionScheme()
{
    return QByteArrayLiteral("tw-app-signature");
}

void SignatureSchemes::registerSchemes()
{
    // An unknown name yields a scheme with an empty name, so a second call finds both and
    // registers nothing.
    if (QWebEngineUrlScheme::schemeByName(scheme()).name() != scheme()) {
        QWebEngineUrlScheme page(scheme());
        page.setSyntax(QWebEngineUrlScheme::Syntax::Path);
        page.setFlags(QWebEngineUrlScheme::SecureScheme);
        QWebEngineUrlScheme::registerScheme(page);
    }
    if (QWebEngineUrlScheme::schemeByName(actionScheme()).name() != actionScheme()) {
        QWebEngineUrlScheme action(actionScheme());
        action.setSyntax(QWebEngineUrlScheme::Syntax::Path);
        QWebEngineUrlScheme::registerScheme(action);
    }
}

QWebEngineProfile &SignatureSchemes::profile()
{
    static QWebEngineProfile *shared = [] {
        // The application owns the profile, so the first call must come after it exists. Giving no
        // storage name is what keeps the profile off the disk.
        auto *made = new QWebEngineProfile(QCoreApplication::instance());
        made->installUrlSchemeHandler(scheme(), new PageHandler(made));
        // The store request is decided by the page's navigation policy; nothing is served.
        made->installUrlSchemeHandler(actionScheme(), new RefusingSchemeHandler(made));
        return made;
    }();
    return *shared;
}

QUrl SignatureSchemes::pageUrl()
{
    return QUrl(QString::fromLatin1(scheme()) + QStringLiteral(":signature.html"));
}

} // namespace tarnwick
