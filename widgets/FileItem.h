#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QString>
#include <QWidget>

class QMenu;
class QPainter;

namespace tarnwick {

class FileBrowserView;

// One tile of an attachment strip: the file's thumbnail or type icon and its name. Space or a
// double click previews the file, the arrow keys move along the strip, Delete goes on to the
// owner, the menu offers "Quick Look", "Open" and "Save", and dragging the tile hands the file
// to the place it is dropped. The strip owns it and is its delegate. Main thread.
class FileItem final : public QWidget {
    Q_OBJECT
public:
    explicit FileItem(FileBrowserView *strip, QWidget *parent = nullptr);

    // The name first: setting the path lays the tile out and asks for its picture.
    void setFilename(const QString &name);
    // `fileUrl`: the stored file's URL text. `generation`: the strip's build the tile belongs
    // to; a picture that arrives for another build is dropped.
    void setFilepath(const QString &fileUrl, int generation);
    void setEnlargeImagePreviews(bool on) { m_enlarge = on; }
    void setRequiresDoubleClickToOpen(bool on) { m_doubleClickToOpen = on; }
    void setSelected(bool selected);

    QString filename() const { return m_name; }
    QString filepath() const { return m_fileUrl; }
    // The stored file's local path.
    QString localPath() const;
    bool showsTypeIcon() const { return m_showsIcon; }
    bool hasPicture() const { return !m_image.isNull(); }
    bool labelShown() const { return !m_name.isEmpty(); }

    void quickLook();
    void openFileItem();
    void saveFileItem();
    // The context menu, made anew each time.
    QMenu *menu();

    // A file under 768 KiB whose name ends in a picture extension.
    static bool canPreviewImageWithFilePath(const QString &path);

    // How a tile looks; thread rows paint their tiles through it without making widgets.
    struct Look {
        QImage image;
        QString name; // empty: no label
        bool enlarged = false;
        bool showsIcon = false;
        bool focused = false;
        bool selected = false;
        QColor highlight;
        QColor text;
    };
    // Where the picture goes in a tile of this size.
    static QRect imageRect(QSize tile, bool labelShown);
    static void paintTile(QPainter &painter, const QRect &tile, const Look &look);

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    QRect imageRect() const { return imageRect(size(), labelShown()); }
    void pictureArrived(const QImage &image, int generation);

    FileBrowserView *m_strip;
    QString m_name;
    QString m_fileUrl;
    QImage m_image;
    bool m_showsIcon = false;
    bool m_enlarge = false;
    bool m_doubleClickToOpen = false;
    bool m_selected = false;
    bool m_dragging = false;
    QPoint m_pressedAt;
};

} // namespace tarnwick
