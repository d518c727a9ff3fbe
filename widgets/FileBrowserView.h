#pragma once

#include "widgets/AttachmentStrip.h"
#include "widgets/StripLayout.h"

#include <QList>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class QScrollArea;

namespace tarnwick {

class FileItem;
class FilePreviewWindow;
class LinkOpener;
class SavePanel;

// The attachment tile strip: a horizontal, scrollable row of tiles, one a file, laid out for
// its owner (the reader's strip, or a thread row's or compose window's wide tiles). It
// rebuilds its tiles only when the files change; pictures are made off the main thread and a
// picture for an earlier build is dropped. It previews files in the shared preview window,
// opens them with the desktop's application only when they are stored attachments that do
// not run, and saves copies under a safe name; a stored file it hands on (opened, dragged
// out) goes under its attachment's name, not the store's. Main thread.
class FileBrowserView final : public QWidget, public AttachmentStrip {
    Q_OBJECT
public:
    struct Neighbours {
        std::shared_ptr<LinkOpener> opener;
        std::shared_ptr<SavePanel> savePanel;
        // The attachments folder: only files inside it are opened.
        QString attachmentsFolder;
        // Called with true before a save panel opens and false after it ends.
        std::function<void(bool)> setIsSaving;
        // The files are the user's own, anywhere on disk (the compose strip): those that do
        // not run are opened wherever they lie.
        bool ownFiles = false;
    };

    explicit FileBrowserView(Neighbours neighbours, QWidget *parent = nullptr);
    ~FileBrowserView() override;

    // ---- AttachmentStrip (the reader's configuration)
    QWidget *widget() override { return this; }
    void hideAndEmpty() override;
    void showFiles(const QList<StripFile> &files) override;
    bool tileHasFocus() const override;

    void setAttachmentsFolder(const QString &folder) { m_n.attachmentsFolder = folder; }
    // The reader's options: border, margin 6, double click, at most 100 tiles, 100 high.
    void configureForReader();

    // ---- Options, set before the files
    void setEnlargeImagePreviews(bool on) { m_options.enlargeImagePreviews = on; }
    void setExpandWidths(bool on) { m_options.expandWidths = on; }
    void setRequiresDoubleClickToOpen(bool on) { m_doubleClickToOpen = on; }
    void setDrawsBorder(bool on);
    void setVerticalMargin(int margin) { m_options.verticalMargin = margin; }
    void setMaxItems(int items) { m_options.maxItems = items; }
    int topMargin() const { return m_options.topMargin(); }
    int bottomMargin() const { return m_options.bottomMargin(); }

    // Shows the files with a stored file, sorted by name without regard to case; rebuilds
    // only when they differ from those shown.
    void setFiles(const QList<StripFile> &files);
    // The files shown, in any order.
    bool filesMatchFiles(const QList<StripFile> &files) const;
    void load();
    void setBackgroundStyle(int style);

    const QList<StripFile> &files() const { return m_files; }
    const QList<FileItem *> &fileItems() const { return m_items; }
    int fileItemWidth() const { return m_itemWidth; }
    QScrollArea *scrollView() const { return m_scroll; }

    // ---- What the tiles ask
    void selectNext();
    void selectPrevious();
    // Shows the preview window at the tile, or closes it when it is showing. An owner that
    // shows the tiles itself answers through its handler.
    void openQuickLookFromFileItem(FileItem *item);
    void setQuickLookHandler(std::function<void(FileItem *)> handler)
    {
        m_quickLookHandler = std::move(handler);
    }
    // Shows the preview window with these files (local paths, titled by `names` in the same
    // order) at `current`, steered by `owner`, coming out of `sourceFrame` (global
    // coordinates; empty: none); or closes it when it is showing.
    void previewFiles(const QStringList &paths, int current, QObject *owner,
                      const QRect &sourceFrame = {}, const QStringList &names = {});
    // The tile's frame on the screen, or an empty rectangle without such a tile or window.
    QRect sourceFrameOnScreen(int index) const;
    // Opens the file with the desktop's application after the safety check; a refusal is
    // shown. True when handed on. `name`: the name the user knows the file by.
    bool openFile(const QString &path, const QString &name = QString());
    // The file handed on to the desktop (a drag out, an open) for one of the strip's files: a
    // stored attachment as a copy under the name the user knows it by, the user's own files
    // as they are.
    QString handOutPath(const QString &path, const QString &name) const;
    // The name the user knows the tile's file by (an enlarged picture's tile shows none).
    QString nameOf(const FileItem *item) const;
    void saveFileItem(FileItem *item);
    // Saves a copy of the stored file, suggesting its name.
    void saveFile(const StripFile &file);
    // The name a save suggests: the tile's name as one safe path component.
    static QString suggestedSaveName(const QString &name, const QString &fileUrl);
    bool acceptsPicture(int generation) const { return generation == m_generation; }

    // The preview window every strip shares, while it exists.
    static FilePreviewWindow *previewWindow();
    static void closePreviewWindow();

Q_SIGNALS:
    void tilePictureShown(FileItem *item);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutTiles();
    FileItem *makeTile(const StripFile &file, bool withName);
    int focusedIndex() const;

    Neighbours m_n;
    StripLayout::Options m_options;
    StripLayout::Arrangement m_arrangement = StripLayout::Arrangement::Empty;
    bool m_doubleClickToOpen = false;
    std::function<void(FileItem *)> m_quickLookHandler;
    int m_itemWidth = 0;
    int m_generation = 0;
    QList<StripFile> m_files;
    QList<FileItem *> m_items;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_document = nullptr;
};

} // namespace tarnwick
