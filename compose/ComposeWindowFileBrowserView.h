#pragma once

#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

class QScrollArea;

namespace tarnwick {

class FileBrowserView;
class FileItem;
class LinkOpener;
class SavePanel;

// What the compose attachment strip tells its window.
class ComposeWindowFileBrowserViewDelegate {
public:
    virtual ~ComposeWindowFileBrowserViewDelegate() = default;
    // Files dropped on the strip, absolute paths in the order dragged.
    virtual void addFiles(const QStringList &paths) = 0;
    // Sent right after `addFiles` for a drop.
    virtual void didDragAttachment() = 0;
    // "file://" and the unescaped path of the tile the user removed.
    virtual void removeFileItem(const QString &fileUrl) = 0;
};

// The compose window's attachment strip: tiles of a fixed size standing on its bottom edge,
// removable with Delete or their menu, and a drop target for files (never folders). The tiles
// and their preview, opening and saving are the reader's, except that the user's own files
// open wherever they lie (files that run never do). Main thread.
class ComposeWindowFileBrowserView final : public QWidget {
    Q_OBJECT
public:
    explicit ComposeWindowFileBrowserView(QWidget *parent = nullptr);
    // With the opener and the panel that reports refusals the tiles use (the desktop's when
    // null).
    ComposeWindowFileBrowserView(std::shared_ptr<LinkOpener> opener,
                                 std::shared_ptr<SavePanel> panel, QWidget *parent = nullptr);
    ~ComposeWindowFileBrowserView() override;

    // Not owned.
    void setDelegate(ComposeWindowFileBrowserViewDelegate *delegate) { m_delegate = delegate; }

    void setEnlargeImagePreviews(bool on) { m_enlarge = on; }
    void setExpandWidths(bool on) { m_expandWidths = on; }
    void setRequiresDoubleClickToOpen(bool on) { m_doubleClickToOpen = on; }
    void setDrawsBorder(bool on);
    void setMaxItems(int items) { m_maxItems = items; }

    // The names the user knows files by, keyed as `setFiles` names them: a stored attachment
    // a forward brings has a file name of the store's own. A file without one goes by the last
    // component of its path. Set before the files.
    void setFileNames(const QHash<QString, QString> &names) { m_names = names; }
    // "file://" and the unescaped path of each file; rebuilds only when they differ.
    void setFiles(const QStringList &files);
    void load();
    // The escaped path of a tile: the tile's own removal.
    void removeFileItem(const QString &escapedPath);

    QStringList files() const { return m_files; }
    const QList<FileItem *> &fileItems() const { return m_items; }
    int fileItemWidth() const { return m_itemWidth; }
    QScrollArea *scrollView() const { return m_scroll; }

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void quickLook(FileItem *item);
    // Tiles stand on the strip's bottom edge, whatever its height.
    void placeScrollView();

    ComposeWindowFileBrowserViewDelegate *m_delegate = nullptr;
    // Previews, opens and saves for the tiles; never shown.
    std::unique_ptr<FileBrowserView> m_services;
    bool m_performDrag = false;
    bool m_enlarge = false;
    bool m_expandWidths = false;
    bool m_doubleClickToOpen = false;
    bool m_drawsBorder = false;
    int m_maxItems = 0;
    int m_itemWidth = 0;
    QStringList m_files;
    QHash<QString, QString> m_names;
    QList<FileItem *> m_items;
    QScrollArea *m_scroll = nullptr;
    // Scroll views of earlier loads, with their tiles, waiting to be deleted.
    QList<QPointer<QScrollArea>> m_retired;
};

} // namespace tarnwick
