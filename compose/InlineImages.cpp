/*
 * Moves pictures embedded in HTML as base64 into PNG files and points the HTML at them by content
 * id. convertInlineAttachments scans the text once, takes a name from nextName for each embedded
 * picture and has saveImageToFile decode and write it. The paths written are remembered in the
 * object until removeInlineAttachmentFiles deletes them, so that call belongs after the last use
 * of the files.
 */
#include "compose/InlineImages.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QUuid>

namespace tarnwick {

namespace {

const QString kDataSource = QStringLiteral("src=\"data:image");
const QString kTagStart = QStringLiteral("<img");
const QString kBase64 = QStringLiteral("base64,");

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

} // namespace

InlineImages::InlineImages(const QString &filesFolder)
    : m_folder(QDir(filesFolder)
                   .filePath(QStringLiteral("inlineattach/") +
                             QUuid::createUuid().toString(QUuid::WithoutBraces)))
{
}

// Deletes nothing on disk; the files last until removeInlineAttachmentFiles is called.
InlineImages::~InlineImages() = default;

// With S as the time stamp, three calls within one millisecond give S, S-1 and S-2; a new stamp
// starts the count again.
QString InlineImages::nextName()
{
    const QString stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("dd-MM-yyyy-HHmmsszzz"));
    if (stamp != m_lastStamp) {
        m_lastStamp = stamp;
        m_sameStamp = 0;
        return stamp;
    }
    // Two pictures converted within one millisecond must not share a file or a content id.
    return stamp + u'-' + QString::number(++m_sameStamp);
}

ConvertedBody InlineImages::convertInlineAttachments(const QString &html)
{
    ConvertedBody out;
    if (!html.contains(kDataSource)) {
        out.html = html;
        return out;
    }
    out.html.reserve(html.size());
    qsizetype at = 0;
    while (true) {
        const qsizetype tag = html.indexOf(kTagStart, at, Qt::CaseInsensitive);
        if (tag < 0)
            break;
        const qsizetype close = html.indexOf(u'>', tag);
        const qsizetype end = close < 0 ? html.size() : close;
        const QStringView text = QStringView(html).mid(tag, end - tag);
        const qsizetype source = text.indexOf(kDataSource);
        if (source < 0) {
            // Copies up to but not including the ">", which goes out with the next piece. `at` is
            // always the first character not yet written.
            out.html += QStringView(html).mid(at, end - at);
            at = end;
            continue;
        }
        // The data runs to the source's closing quote, so later attributes are never read
        // as part of the picture.
        const qsizetype valueStart = source + 5;
        // The search starts behind `src="`, five characters, or it would find the opening quote.
        qsizetype valueEnd = text.indexOf(u'"', valueStart);
        if (valueEnd < 0)
            valueEnd = text.size();
        const QStringView value = text.mid(valueStart, valueEnd - valueStart);
        const qsizetype base64 = value.indexOf(kBase64);
        const QByteArray data =
            base64 < 0 ? QByteArray()
                       : QByteArray::fromBase64(value.mid(base64 + kBase64.size()).toLatin1());
        const QString name = nextName();
        const QString file = saveImageToFile(data, name);
        if (!file.isEmpty())
            out.inlineAttachments.append({file, name, QStringLiteral("image/png")});
        out.html += QStringView(html).mid(at, tag - at);
        out.html += QStringLiteral("<img src=\"cid:%1\"").arg(name);
        at = end;
    }
    out.html += QStringView(html).mid(at);
    return out;
}

QString InlineImages::saveImageToFile(const QByteArray &data, const QString &name)
{
    // Decoding and saving again as PNG means the file's type holds whatever format the data came
    // in.
    const QImage image = QImage::fromData(data);
    if (image.isNull())
        return {};
    if (!QDir().mkpath(m_folder))
        return {};
    QFile::setPermissions(m_folder, kOwnerOnly | QFileDevice::ExeOwner);
    const QString path = QDir(m_folder).filePath(name + QStringLiteral(".png"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, kOwnerOnly))
        return {};
    // The mode given to open applies to a file it creates; this covers one that was already there.
    file.setPermissions(kOwnerOnly);
    if (!image.save(&file, "PNG")) {
        file.remove();
        return {};
    }
    file.close();
    // Saving under the same name again overwrites the file, so its path is listed once.
    if (!m_written.contains(path))
        m_written.append(path);
    return path;
}

void InlineImages::removeInlineAttachmentFiles()
{
    for (const QString &path : std::as_const(m_written))
        QFile::remove(path);
    m_written.clear();
    // rmdir removes only an empty folder, so a file this object did not write keeps it in place.
    QDir().rmdir(m_folder);
}

} // namespace tarnwick
