#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QMenu;
class QPushButton;

namespace tarnwick {

class FileCollectionViewItem;
class FilePreviewWindow;

// The widget of one recent-files entry (FileCollectionViewItem): the file's picture, its name,
// the sender button and a hover box with preview and open buttons. It takes the clicks, keys
// and menu of the picture and name: a double click opens the file, space previews it, the menu
// offers "Quick Look", "Open" and "Save". Files are opened and previewed only when
// AttachmentSafety allows it, and saved only from inside the attachments folder; a failed save
// is shown. Main thread.
class FCVItemView final : public QWidget {
    Q_OBJECT
public:
    explicit FCVItemView(FileCollectionViewItem *item, QWidget *parent = nullptr);
    ~FCVItemView() override;

    void setFile(const QString &filepath, const QString &filename);
    FileCollectionViewItem *item() const { return m_item; }
    QString filepath() const { return m_filepath; }
    QString filename() const { return m_filename; }
    // The stored file's local path.
    QString localPath() const;

    // Hands the file to the desktop's application after the safety check; false when refused
    // (the refusal is shown).
    bool openFileItem();
    // Asks where to save a copy and writes it; a confirmed existing file is replaced.
    void saveFileItem();
    // Shows the file in the shared preview window, or closes that window when it is shown.
    void quickLook();
    // The context menu, made anew each time; the caller owns it.
    QMenu *menu();
    // The preview window the entries share; null while none is open.
    static FilePreviewWindow *previewWindow();

    // The name offered when saving: the stored file name without the store's part-id prefix,
    // percent escapes decoded, "/" and NUL made "_".
    static QString suggestedSaveName(const QString &filepath);

    // The selected entry shows a light rounded box behind it and its name at full white.
    void setSelectedLook(bool selected);
    bool hasSelectedLook() const { return m_selectedLook; }

    QLabel *imageView() const { return m_image; }
    QLabel *label() const { return m_label; }
    QPushButton *threadButton() const { return m_threadButton; }
    QWidget *buttonsView() const { return m_buttonsView; }
    QPushButton *quickLookButton() const { return m_quickLookButton; }
    QPushButton *openButton() const { return m_openButton; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void showError(const QString &title, const QString &detail);

    // Owns this view.
    FileCollectionViewItem *m_item;
    QString m_filepath;
    QString m_filename;
    QPoint m_pressAt;
    bool m_pressed = false;
    bool m_selectedLook = false;
    QLabel *m_image = nullptr;
    QLabel *m_label = nullptr;
    QPushButton *m_threadButton = nullptr;
    QWidget *m_buttonsView = nullptr;
    QPushButton *m_quickLookButton = nullptr;
    QPushButton *m_openButton = nullptr;
};

} // namespace tarnwick
