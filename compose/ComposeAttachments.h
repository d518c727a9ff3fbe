#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace tarnwick {

// The compose window's attachment list: file paths in list order, one per file. Two paths
// name the same file when their canonical forms are equal (a path that does not exist counts
// as written, cleaned). Main thread.
class ComposeAttachments final {
public:
    // The key a path is told apart by.
    static QString uniqueForPath(const QString &path);

    // Adds the paths: within one call the first of two equal keys counts; a key already
    // present keeps its place and takes the new path. True when the list changed.
    bool addFiles(const QStringList &paths);
    // `fileUrl` is "file://" and the unescaped path, as the strip reports a removed tile.
    // True when a file was removed.
    bool removeFileItem(const QString &fileUrl);
    // Replaces the whole list (a reopened draft or a forward).
    void setFiles(const QStringList &paths);

    QStringList attachedFiles() const;
    // "file://" followed by each path, in list order: what the strip shows.
    QStringList stripFiles() const;
    // One path as the strip names it.
    static QString stripFile(const QString &path);
    bool isEmpty() const { return m_entries.isEmpty(); }

private:
    struct Entry {
        QString key;
        QString path;
    };
    QList<Entry> m_entries;
};

} // namespace tarnwick
