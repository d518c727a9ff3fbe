/*
 * Keeps an ordered list of attachments in which each entry pairs a key, worked out from the file
 * system, with the path as it was given. Adding compares keys, while removing compares the stored
 * path, which is also the text the strip is given with a scheme in front.
 */
#include "compose/ComposeAttachments.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace tarnwick {

namespace {

const QString kFileScheme = QStringLiteral("file://");

} // namespace

QString ComposeAttachments::uniqueForPath(const QString &path)
{
    // Keys made by replacing punctuation let "/a/b.txt" and "/a/b-1txt" collide and drop a
    // file the user added; the file system's own answer tells files apart.
    const QFileInfo info(path);
    // This resolves links and dot segments but returns an empty string when the file does not
    // exist; without the fallback, missing files would share one key.
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

bool ComposeAttachments::addFiles(const QStringList &paths)
{
    bool changed = false;
    // Without this set, a second spelling in the same call would find the entry the first had just
    // made and overwrite its path.
    QSet<QString> given;
    for (const QString &path : paths) {
        if (path.isEmpty())
            continue;
        const QString key = uniqueForPath(path);
        if (given.contains(key))
            continue;
        given.insert(key);
        auto present = std::find_if(m_entries.begin(), m_entries.end(),
                                    [&](const Entry &entry) { return entry.key == key; });
        if (present != m_entries.end()) {
            changed = changed || present->path != path;
            present->path = path;
        } else {
            m_entries.append({key, path});
            changed = true;
        }
    }
    return changed;
}

bool ComposeAttachments::removeFileItem(const QString &fileUrl)
{
    const qsizetype at = fileUrl.indexOf(QStringLiteral("://"));
    const QString path = at < 0 ? fileUrl : fileUrl.mid(at + 3);
    const qsizetype removed =
        m_entries.removeIf([&](const Entry &entry) { return entry.path == path; });
    return removed > 0;
}

void ComposeAttachments::setFiles(const QStringList &paths)
{
    m_entries.clear();
    addFiles(paths);
}

QStringList ComposeAttachments::attachedFiles() const
{
    QStringList paths;
    paths.reserve(m_entries.size());
    for (const Entry &entry : m_entries)
        paths.append(entry.path);
    return paths;
}

QStringList ComposeAttachments::stripFiles() const
{
    QStringList files;
    files.reserve(m_entries.size());
    for (const Entry &entry : m_entries)
        files.append(stripFile(entry.path));
    return files;
}

QString ComposeAttachments::stripFile(const QString &path)
{
    return kFileScheme + path;
}

} // namespace tarnwick
