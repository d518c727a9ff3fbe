/*
 * Shows one file at a time from a list, picking the page of a stacked widget by what the file
 * turns out to be. setFiles and step choose the index, and both go through showCurrent, which
 * empties the old content, turns away files that may run, then tries picture, PDF and text in that
 * order and ends at a name with an Open button. showPicture and showPdf report failure so that the
 * next kind can be tried. m_shows records the outcome, and m_current is -1 exactly when the list
 * is empty.
 */
#include "widgets/FilePreviewWindow.h"

#include "widgets/AttachmentSafety.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeDatabase>
#include <QPdfDocument>
#include <QPdfView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace tarnwick {

// m_other has to be built before m_otherText and m_open, which take it as their parent; the member
// order in the class ensures this.
FilePreviewWindow::FilePreviewWindow(QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_stack(new QStackedWidget(this))
    , m_picture(new QLabel(this))
    , m_pdf(new QPdfDocument(this))
    , m_pdfView(new QPdfView(this))
    , m_text(new QPlainTextEdit(this))
    , m_other(new QWidget(this))
    , m_otherText(new QLabel(m_other))
    , m_open(new QPushButton(tr("Open"), m_other))
{
    setObjectName(QStringLiteral("FilePreviewWindow"));
    resize(720, 640);
    m_picture->setAlignment(Qt::AlignCenter);
    m_pdfView->setDocument(m_pdf);
    m_pdfView->setPageMode(QPdfView::PageMode::MultiPage);
    m_pdfView->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    m_text->setReadOnly(true);
    m_otherText->setAlignment(Qt::AlignCenter);
    m_otherText->setWordWrap(true);
    // File names are shown here, so the format is fixed to plain text; the label's automatic
    // detection could render a name that contains markup.
    m_otherText->setTextFormat(Qt::PlainText);
    auto *otherLayout = new QVBoxLayout(m_other);
    otherLayout->addStretch(1);
    otherLayout->addWidget(m_otherText);
    otherLayout->addWidget(m_open, 0, Qt::AlignCenter);
    otherLayout->addStretch(1);
    connect(m_open, &QPushButton::clicked, this, &FilePreviewWindow::openCurrent);
    // The casts give the braced list one element type. The first page added becomes the current
    // one, so the empty picture page stands there until showCurrent picks another.
    for (QWidget *page : {static_cast<QWidget *>(m_picture), static_cast<QWidget *>(m_pdfView),
                          static_cast<QWidget *>(m_text), m_other})
        m_stack->addWidget(page);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);
}

FilePreviewWindow::~FilePreviewWindow() = default;

void FilePreviewWindow::setFiles(const QStringList &paths, int current, QObject *owner,
                                 const QStringList &names)
{
    m_paths = paths;
    m_names = names;
    m_owner = owner;
    // An index outside the list is pulled to the nearest end: with 3 files, 7 becomes 2 and -1
    // becomes 0. No currentChanged is emitted here, only from step.
    m_current = paths.isEmpty() ? -1 : std::clamp(current, 0, int(paths.size()) - 1);
    showCurrent();
}

void FilePreviewWindow::showFrom(const QRect &sourceFrame)
{
    if (!sourceFrame.isEmpty()) {
        QRect placed(QPoint(0, 0), size());
        placed.moveCenter(sourceFrame.center());
        if (const QScreen *screen = QGuiApplication::screenAt(sourceFrame.center())) {
            const QRect room = screen->availableGeometry();
            // The inner max keeps the upper bound from falling below the lower one, which
            // std::clamp requires, when the window is larger than the screen; it then sits at the
            // left or top edge. With available x from 0 to 1919 and a width of 720, the left edge
            // goes no further than 1199.
            placed.moveLeft(std::clamp(placed.left(), room.left(),
                                       std::max(room.left(), room.right() - placed.width())));
            placed.moveTop(std::clamp(placed.top(), room.top(),
                                      std::max(room.top(), room.bottom() - placed.height())));
        }
        move(placed.topLeft());
    }
    show();
    raise();
    activateWindow();
}

QRect FilePreviewWindow::sourceFrame() const
{
    // The frame is asked for on each call, since the tile may have moved; without a callback or a
    // file the result is an empty rectangle.
    return m_sourceFrames && m_current >= 0 ? m_sourceFrames(m_current) : QRect();
}

void FilePreviewWindow::step(int by)
{
    if (m_paths.isEmpty())
        return;
    const int count = int(m_paths.size());
    // Wraps at both ends. C++ remainders keep the sign of the dividend, so count is added before
    // the second one: with 3 files, stepping -1 from 0 gives -1, then 2.
    m_current = ((m_current + by) % count + count) % count;
    showCurrent();
    Q_EMIT currentChanged(m_current);
}

void FilePreviewWindow::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Escape:
        close();
        return;
    case Qt::Key_Right:
    case Qt::Key_Down:
        step(1);
        return;
    case Qt::Key_Left:
    case Qt::Key_Up:
        step(-1);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void FilePreviewWindow::showCurrent()
{
    // Everything is emptied first, so nothing of the previous file stays loaded behind whichever
    // page is shown next.
    m_pdf->close();
    m_picture->clear();
    m_text->clear();
    if (m_current < 0) {
        m_shows = Shows::Nothing;
        return;
    }
    const QString path = m_paths.at(m_current);
    const QFileInfo info(path);
    // value() gives an empty string past the end of the list, so m_names may be shorter than
    // m_paths.
    const QString name =
        m_names.value(m_current).isEmpty() ? info.fileName() : m_names.value(m_current);
    setWindowTitle(name);
    // This check stands before the type lookup and the readers, so a file it catches is not handed
    // to any of them, and its Open button is hidden.
    if (AttachmentSafety::looksRunnable(path)) {
        m_shows = Shows::Refused;
        m_otherText->setText(name + u'\n' +
                             tr("This file may be a program, a script or an installer. It is "
                                "not previewed or opened; save it to look at it elsewhere."));
        m_open->hide();
        m_stack->setCurrentWidget(m_other);
        return;
    }
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    // A failed load falls through to the tests below, so a picture that is too large or unreadable
    // can still end up on the Open page.
    if (type.name().startsWith(QLatin1String("image/")) && showPicture(path))
        return;
    if (type.inherits(QStringLiteral("application/pdf")) && showPdf(path))
        return;
    if (type.inherits(QStringLiteral("text/plain"))) {
        showText(path);
        return;
    }
    m_shows = Shows::OpenOnly;
    m_otherText->setText(name);
    // The refusal above hides this button on the same shared page, so it has to be shown again
    // here.
    m_open->show();
    m_stack->setCurrentWidget(m_other);
}

bool FilePreviewWindow::showPicture(const QString &path)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // The size is asked for before decoding, so an oversized picture is turned down without
    // allocating its pixels; one whose size can't be told is refused too. The product is taken in
    // 64 bits because two int sides could overflow: 8000 by 5000 is exactly at the limit and
    // passes.
    const QSize size = reader.size();
    if (!size.isValid() || qint64(size.width()) * size.height() > largestPicturePixels)
        return false;
    const QImage image = reader.read();
    if (image.isNull())
        return false;
    const QSize room = m_stack->size().isEmpty() ? QSize(720, 640) : m_stack->size();
    // Only pictures that exceed the room on some side are scaled: in 720 by 640, one of 1440 by
    // 900 becomes 720 by 450, while a small one keeps its size.
    m_picture->setPixmap(QPixmap::fromImage(
        image.size().boundedTo(room) == image.size()
            ? image
            : image.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    m_shows = Shows::Picture;
    m_stack->setCurrentWidget(m_picture);
    return true;
}

bool FilePreviewWindow::showPdf(const QString &path)
{
    if (m_pdf->load(path) != QPdfDocument::Error::None || m_pdf->pageCount() < 1)
        return false;
    m_shows = Shows::Pdf;
    m_stack->setCurrentWidget(m_pdfView);
    return true;
}

void FilePreviewWindow::showText(const QString &path)
{
    QFile file(path);
    QByteArray bytes;
    // A file that can't be opened leaves the bytes empty and shows as an empty text page.
    if (file.open(QIODevice::ReadOnly))
        bytes = file.read(largestText);
    m_text->setPlainText(QString::fromUtf8(bytes));
    m_shows = Shows::Text;
    m_stack->setCurrentWidget(m_text);
}

void FilePreviewWindow::openCurrent()
{
    // Without a file or an opener, a click does nothing.
    if (m_current < 0 || !m_opener)
        return;
    m_opener(m_paths.at(m_current), m_names.value(m_current));
}

} // namespace tarnwick
