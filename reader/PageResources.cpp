/*
 * Builds the opening text of a reader page, and the content policy inside it, from resources
 * compiled into the program. headText() replaces three placeholders with the policy, the style
 * sheet and the page script. policy() lists one SHA-256 source for each inline script or handler
 * text that pages may carry, so the texts hashed here and the texts written into pages have to
 * agree byte for byte.
 */
#include "reader/PageResources.h"

#include <QCryptographicHash>
#include <QFile>

namespace tarnwick {

namespace {

QString resourceText(const QString &name)
{
    QFile file(QStringLiteral(":/reader/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// The digest is taken over the UTF-8 bytes, as the engine does for an inline script; a single
// added blank gives another hash, and the script is refused.
QString hashSource(const QString &script)
{
    return QStringLiteral("'sha256-") +
           QString::fromLatin1(
               QCryptographicHash::hash(script.toUtf8(), QCryptographicHash::Sha256).toBase64()) +
           u'\'';
}

} // namespace

QString PageResources::imageButtonFlag(bool needed)
{
    return needed ? QStringLiteral("var showImageBtnNeeded = true;")
                  : QStringLiteral("var showImageBtnNeeded = false;");
}

QString PageResources::pageScript()
{
    return resourceText(QStringLiteral("page.js"));
}

QString PageResources::policy()
{
    // Both values of the image flag are hashed, because one policy serves pages of either kind.
    // The load handler is an attribute and not a script element, and 'unsafe-hashes' is what lets
    // a hash cover it.
    const QStringList scripts = {pageScript(), reversedFlag(), imageButtonFlag(true),
                                 imageButtonFlag(false), frameLoadHandler()};
    QString sources;
    for (const QString &script : scripts)
        sources += u' ' + hashSource(script);
    return QStringLiteral("default-src 'none'; script-src 'unsafe-hashes'") + sources +
           QStringLiteral("; style-src 'unsafe-inline'; img-src file: data:; font-src file: "
                          "data:; frame-src file:; object-src 'none'; form-action 'none'");
}

QString PageResources::headText()
{
    // The resources are built into the program, so every page starts with the same text; the
    // policy's hashes and the reads are done once, not at every page build.
    static const QString head = [] {
        QString text = resourceText(QStringLiteral("head.html"));
        text.replace(QLatin1String("<!--tw-policy-->"),
                     QStringLiteral("<meta http-equiv=\"Content-Security-Policy\" content=\"") +
                         policy() + QStringLiteral("\">"));
        text.replace(QLatin1String("<!--tw-style-->"),
                     QStringLiteral("<style>") + resourceText(QStringLiteral("page.css")) +
                         QStringLiteral("</style>"));
        text.replace(QLatin1String("<!--tw-script-->"),
                     QStringLiteral("<script>") + pageScript() + QStringLiteral("</script>"));
        return text;
    }();
    return head;
}

} // namespace tarnwick
