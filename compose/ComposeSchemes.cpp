/*
 * Answers the web engine's requests for compose pages and their script and style files.
 * servePage() stores a page text under a fresh id in a table shared with the request handler, and
 * the handler looks it up when the engine asks for that URL. Before the bytes go out, pageBytes()
 * writes the hash of the declarations script into the page. registerSchemes() has to run first,
 * then profile() once the application exists; releasePage() ends a page's life in the table.
 */
#include "compose/ComposeSchemes.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QHash>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

namespace tarnwick {

namespace {

const QString kPagePrefix = QStringLiteral("page/");
const QByteArray kHashPlaceholder = "'sha256-declarations'";
const QByteArray kDeclarationsStart = "<script id=\"declarations\">";

QHash<QString, QString> &servedPages()
{
    static QHash<QString, QString> pages;
    return pages;
}

class ComposeSchemeHandler final : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    void requestStarted(QWebEngineUrlRequestJob *job) override
    {
        const QString path = job->requestUrl().path();
        QByteArray bytes;
        QByteArray type;
        if (path.startsWith(kPagePrefix)) {
            // The rest of the path is the page's id. Once the page is released this lookup fails,
            // so a later load of the same URL gets "not found".
            const auto page = servedPages().constFind(path.mid(kPagePrefix.size()));
            if (page == servedPages().constEnd()) {
                job->fail(QWebEngineUrlRequestJob::UrlNotFound);
                return;
            }
            bytes = ComposeSchemes::pageBytes(*page);
            type = "text/html";
        } else {
            QString resource;
            if (path == u"compose.js") {
                resource = QStringLiteral(":/compose/compose.js");
                type = "text/javascript";
            } else if (path == u"compose.css") {
                resource = QStringLiteral(":/compose/compose.css");
                type = "text/css";
            } else if (path == u"qwebchannel.js") {
                resource = QStringLiteral(":/qtwebchannel/qwebchannel.js");
                type = "text/javascript";
            }
            // Only the three names above map to a resource; any other path leaves the name empty
            // and is refused here.
            QFile file(resource);
            if (resource.isEmpty() || !file.open(QIODevice::ReadOnly)) {
                job->fail(QWebEngineUrlRequestJob::UrlNotFound);
                return;
            }
            bytes = file.readAll();
        }
        // The job owns the buffer, so the data lives as long as the request that reads it.
        auto *buffer = new QBuffer(job);
        buffer->setData(bytes);
        buffer->open(QIODevice::ReadOnly);
        job->reply(type + "; charset=utf-8", buffer);
    }
};

} // namespace

QByteArray ComposeSchemes::scheme()
{
    return QByteArrayLiteral("tw-compose");
}

void ComposeSchemes::registerSchemes()
{
    // Looking up an unknown scheme gives one with an empty name, so equal names mean it is
    // registered already and a second call does nothing.
    if (QWebEngineUrlScheme::schemeByName(scheme()).name() == scheme())
        return;
    QWebEngineUrlScheme compose(scheme());
    // Path syntax means a URL without a host: "tw-compose:page/1" has the path "page/1", with no
    // leading slash, which the prefix checks rely on.
    compose.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    compose.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(compose);
}

QWebEngineProfile &ComposeSchemes::profile()
{
    // Made on the first call and owned by the application object, which must therefore exist by
    // then.
    static QWebEngineProfile *shared = [] {
        auto *made = new QWebEngineProfile(QCoreApplication::instance());
        made->installUrlSchemeHandler(scheme(), new ComposeSchemeHandler(made));
        return made;
    }();
    return *shared;
}

QUrl ComposeSchemes::servePage(const QString &pageText)
{
    // Ids count up from 1 and are not reused, so a released URL never comes to show another
    // editor's page.
    static quint64 next = 0;
    const QString id = QString::number(++next);
    servedPages().insert(id, pageText);
    return QUrl(QString::fromLatin1(scheme()) + u':' + kPagePrefix + id);
}

void ComposeSchemes::releasePage(const QUrl &url)
{
    const QString path = url.path();
    if (path.startsWith(kPagePrefix))
        servedPages().remove(path.mid(kPagePrefix.size()));
}

QByteArray ComposeSchemes::pageBytes(const QString &pageText)
{
    QByteArray bytes = pageText.toUtf8();
    const qsizetype start = bytes.indexOf(kDeclarationsStart);
    if (start < 0)
        return bytes;
    // The hash must cover exactly the bytes between the tags, white space included, or the browser
    // refuses the script. The first "</script>" ends the stretch, which is why ComposePageText
    // escapes "<" in the values it writes there.
    const qsizetype contentStart = start + kDeclarationsStart.size();
    const qsizetype end = bytes.indexOf("</script>", contentStart);
    if (end < 0)
        return bytes;
    const QByteArray hash = QCryptographicHash::hash(bytes.mid(contentStart, end - contentStart),
                                                     QCryptographicHash::Sha256)
                                .toBase64();
    bytes.replace(kHashPlaceholder, "'sha256-" + hash + "'");
    return bytes;
}

} // namespace tarnwick
