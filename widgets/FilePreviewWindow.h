#pragma once

#include <QRect>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLabel;
class QPdfDocument;
class QPdfView;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;

namespace tarnwick {

// The preview window of attachment files, shared by every strip (one strip steers it at a
// time): pictures through the image reader with a size cap, PDF documents page after page,
// text as plain text (never rendered, and cut after 1 MiB), anything else as its name with an
// Open button. Files that may run are neither previewed nor opened. Space closes it, the
// arrow keys step through the files. Main thread.
class FilePreviewWindow final : public QWidget {
    Q_OBJECT
public:
    enum class Shows { Nothing, Picture, Pdf, Text, OpenOnly, Refused };

    // Opens the file, known to the user by `name`, with the desktop's application (after the
    // safety check).
    using Opener = std::function<void(const QString &path, const QString &name)>;
    // Where the tile of the file at an index stands on the screen now; empty when nowhere.
    using SourceFrames = std::function<QRect(int index)>;

    explicit FilePreviewWindow(QWidget *parent = nullptr);
    ~FilePreviewWindow() override;

    // `names` are the names the user knows the files by, in the order of `paths` (stored files
    // carry a prefix of their own); a file without one goes by its stored name.
    void setFiles(const QStringList &paths, int current, QObject *owner,
                  const QStringList &names = {});
    // The strip that steers the window now; others leave it alone.
    QObject *owner() const { return m_owner; }
    void setOpener(Opener opener) { m_opener = std::move(opener); }
    void setAttachmentsFolder(const QString &folder) { m_folder = folder; }
    void setSourceFrames(SourceFrames frames) { m_sourceFrames = std::move(frames); }
    // Shows the window over the tile it comes from (centred on the frame, kept on that
    // screen), or where it stood before when the frame is empty; then raises it.
    void showFrom(const QRect &sourceFrame);
    // The current file's tile on the screen, empty when the owner shows none.
    QRect sourceFrame() const;

    int currentIndex() const { return m_current; }
    void step(int by);
    Shows shows() const { return m_shows; }
    QPdfDocument *pdf() const { return m_pdf; }
    QPdfView *pdfView() const { return m_pdfView; }
    QPlainTextEdit *textView() const { return m_text; }
    QLabel *picture() const { return m_picture; }
    QPushButton *openButton() const { return m_open; }

    static constexpr qint64 largestText = 1024 * 1024;
    // Pictures of more pixels than this are not decoded.
    static constexpr qint64 largestPicturePixels = 40'000'000;

Q_SIGNALS:
    void currentChanged(int index);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void showCurrent();
    bool showPicture(const QString &path);
    bool showPdf(const QString &path);
    void showText(const QString &path);
    void openCurrent();

    QStringList m_paths;
    QStringList m_names;
    int m_current = -1;
    QObject *m_owner = nullptr;
    Opener m_opener;
    QString m_folder;
    SourceFrames m_sourceFrames;
    Shows m_shows = Shows::Nothing;
    QStackedWidget *m_stack = nullptr;
    QLabel *m_picture = nullptr;
    QPdfDocument *m_pdf = nullptr;
    QPdfView *m_pdfView = nullptr;
    QPlainTextEdit *m_text = nullptr;
    QWidget *m_other = nullptr;
    QLabel *m_otherText = nullptr;
    QPushButton *m_open = nullptr;
};

} // namespace tarnwick
