/*
 * Builds the compose page from a template in the resources and keeps the result. text() hands out
 * the kept string; when there is none it reads the template, gathers the machine's fonts and the
 * user's settings, has fill() write them in, and stores the outcome. fill() itself reads neither
 * settings nor font database. The mutex guards the kept string, and after drop() the next text()
 * builds again.
 */
#include "compose/ComposePageText.h"

#include "platform/UserDefaults.h"

#include <QFile>
#include <QFontDatabase>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringDecoder>

namespace tarnwick {

namespace {

const QString kMarker = QStringLiteral("#!&*@&");
const QString kFallbackFace = QStringLiteral("Helvetica Neue");

// A JSON value that may stand inside the page's script element: "<" never reaches the HTML
// parser, so a family named "</script>" ends nothing.
QString scriptJson(const QJsonValue &value)
{
    // A JSON value is wrapped in a one-element array to be serialised, and the outer brackets are
    // then cut off: ["Arial"] leaves "Arial" with its quotes.
    QJsonArray wrap{value};
    QString text = QString::fromUtf8(QJsonDocument(wrap).toJson(QJsonDocument::Compact));
    text = text.mid(1, text.size() - 2);
    text.replace(u'<', QStringLiteral("\\u003c"));
    return text;
}

QString marked(QString text)
{
    return text.replace(u'\'', kMarker);
}

} // namespace

ComposePageText::ComposePageText(const platform::UserDefaults &defaults)
    : m_defaults(defaults)
{
}

QString ComposePageText::fill(const QString &resource, const Fonts &fonts)
{
    QString page = resource;
    if (!fonts.families.isEmpty()) {
        QJsonArray families;
        for (const QString &family : fonts.families)
            families.append(marked(family));
        page.replace(QStringLiteral("var fontFamiliesArray;"),
                     QStringLiteral("var fontFamiliesArray = %1;").arg(scriptJson(families)));
    }

    QString face = fonts.face.isEmpty() ? kFallbackFace : fonts.face;
    // The face the settings name may not be installed here (the usual default never is).
    if (!fonts.families.isEmpty() && !fonts.families.contains(face, Qt::CaseInsensitive) &&
        !fonts.generalFamily.isEmpty())
        face = fonts.generalFamily;
    page.replace(QStringLiteral("var defaultFontFamily;"),
                 QStringLiteral("var defaultFontFamily = %1;").arg(scriptJson(marked(face))));

    // The size must be a whole number above 6: " 14 " gives 14, while "6", "12.5" and empty text
    // give 12. It goes into the page as a quoted string.
    bool number = false;
    int size = fonts.sizeText.trimmed().toInt(&number);
    if (!number || size <= 6)
        size = 12;
    page.replace(
        QStringLiteral("var defaultFontSize;"),
        QStringLiteral("var defaultFontSize = %1;").arg(scriptJson(QString::number(size))));
    return page;
}

QString ComposePageText::resource()
{
    QFile file(QStringLiteral(":/compose/composeHtml2.html"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(bytes);
    // Decoding puts replacement characters where bytes are invalid, so only this flag, read after
    // the conversion, tells that the resource is not UTF-8.
    if (decoder.hasError())
        return {};
    return text;
}

ComposePageText::Fonts ComposePageText::currentFonts(const platform::UserDefaults &defaults)
{
    Fonts fonts;
    fonts.families = QFontDatabase::families();
    fonts.face = defaults.stringValue(QStringLiteral("defaultFontFace"));
    fonts.sizeText = defaults.stringValue(QStringLiteral("defaultFontSize"));
    fonts.generalFamily = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    return fonts;
}

QString ComposePageText::text()
{
    {
        QMutexLocker locker(&m_lock);
        if (!m_text.isEmpty())
            return m_text;
    }
    // Reading and building run outside the lock, so other callers do not wait for them. Two
    // threads may both build; the later result is kept.
    const QString resourceText = resource();
    if (resourceText.isEmpty())
        return {};
    const QString built = fill(resourceText, currentFonts(m_defaults));
    QMutexLocker locker(&m_lock);
    m_text = built;
    return m_text;
}

void ComposePageText::drop()
{
    QMutexLocker locker(&m_lock);
    m_text.clear();
}

} // namespace tarnwick
