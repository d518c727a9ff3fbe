/*
 * Shows one file as a tile with a thumbnail, its name and a sender button, and lets the user
 * preview, open, save or drag it. The tile itself keeps only the path and name from setFile; the
 * selection, the sender's thread and the services for opening, saving and dragging are reached
 * through the FileCollectionViewItem, which is used without a null check and so has to be there
 * whenever the tile handles input. The hover buttons, the menu, the space key and a double click
 * lead to quickLook, openFileItem or saveFileItem, which consult AttachmentSafety before they use
 * the file. All tiles share one preview window.
 */
#include "nexil/FCVItemView.h"

#include "nexil/FileCollectionViewItem.h"
#include "nexil/RecentFilesDrag.h"
#include "threadlist/ListFonts.h"
#include "widgets/AttachmentSafety.h"
#include "widgets/Background.h"
#include "widgets/FileBrowserView.h"
#include "widgets/FilePreviewWindow.h"
#include "widgets/LinkOpener.h"
#include "widgets/SavePanel.h"
#include "widgets/Thumbnails.h"
#include "widgets/ViewColors.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

constexpr int kPictureSide = 64;

QPointer<FilePreviewWindow> &sharedPreview()
{
    // One window for the whole process. The QPointer becomes null once the window has deleted
    // itself after closing, which tells quickLook to make a new one.
    static QPointer<FilePreviewWindow> window;
    return window;
}

QString localPathOf(const QString &fileUrl)
{
    const QUrl url(fileUrl);
    return url.isLocalFile() ? url.toLocalFile() : fileUrl;
}

QLabel *passiveLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    // Names come from mail: never markup.
    label->setTextFormat(Qt::PlainText);
    // Clicks, drags and the menu of the picture and the name belong to the entry.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

QPushButton *hoverButton(char16_t glyph, const QString &tip, QWidget *parent)
{
    auto *button = new QPushButton(QString(QChar(glyph)), parent);
    // Without the icon font its code points draw as boxes: the system font then, at 10.
    button->setFont(listfonts::icons(12, 10));
    button->setToolTip(tip);
    button->setFlat(true);
    button->setFixedSize(22, 22);
    button->setFocusPolicy(Qt::NoFocus);
    ViewColors::setForegroundColor(button, Qt::white);
    return button;
}

} // namespace

FCVItemView::FCVItemView(FileCollectionViewItem *item, QWidget *parent)
    : QWidget(parent)
    , m_item(item)
{
    // The tile needs the focus for keyPressEvent to see the space key. Its buttons refuse the
    // focus, so clicking one does not take it away.
    setFocusPolicy(Qt::ClickFocus);
    setFixedSize(120, 118);

    m_image = passiveLabel(this);
    m_image->setFixedSize(kPictureSide, kPictureSide);
    m_image->setAlignment(Qt::AlignCenter);

    m_label = passiveLabel(this);
    m_label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_label->setFont(listfonts::system(12));

    m_threadButton = new QPushButton(this);
    m_threadButton->setFlat(true);
    m_threadButton->setFocusPolicy(Qt::NoFocus);
    m_threadButton->setCursor(Qt::PointingHandCursor);
    {
        // Two labels, so that the sender's name stays plain text beside the chevron glyph.
        auto *row = new QHBoxLayout(m_threadButton);
        row->setContentsMargins(2, 0, 2, 0);
        row->setSpacing(0);
        auto *name = passiveLabel(m_threadButton);
        name->setObjectName(QStringLiteral("senderName"));
        name->setFont(listfonts::system(11));
        ViewColors::setForegroundColor(name, QColor(255, 255, 255, 77));
        auto *chevron = passiveLabel(m_threadButton);
        chevron->setObjectName(QStringLiteral("senderChevron"));
        chevron->setText(QStringLiteral(" ") + QChar(0xf138));
        chevron->setFont(listfonts::icons(11, 10));
        ViewColors::setForegroundColor(chevron, QColor(255, 255, 255, 77));
        row->addStretch(1);
        row->addWidget(name);
        row->addWidget(chevron);
        row->addStretch(1);
    }
    connect(m_threadButton, &QPushButton::clicked, this, [this] { m_item->openThread(); });

    auto *buttonsBox = new Background(this);
    buttonsBox->setObjectName(QStringLiteral("buttonsView"));
    buttonsBox->setBackgroundColor(QColor(255, 255, 255, 26));
    buttonsBox->setCornerRadius(3);
    m_buttonsView = buttonsBox;
    {
        auto *row = new QHBoxLayout(m_buttonsView);
        row->setContentsMargins(2, 2, 2, 2);
        row->setSpacing(2);
        m_quickLookButton = hoverButton(u'\uf06e', tr("Quick Look"), m_buttonsView); // eye
        m_openButton = hoverButton(u'\uf08e', tr("Open"), m_buttonsView); // external link
        row->addWidget(m_quickLookButton);
        row->addWidget(m_openButton);
    }
    connect(m_quickLookButton, &QPushButton::clicked, this, [this] { quickLook(); });
    connect(m_openButton, &QPushButton::clicked, this, [this] { openFileItem(); });
    // The box is in no layout of the tile, so nothing else gives it its size, and enterEvent needs
    // its width to place it.
    m_buttonsView->adjustSize();
    m_buttonsView->hide();

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(4, 4, 4, 2);
    column->setSpacing(2);
    column->addWidget(m_image, 0, Qt::AlignHCenter);
    column->addWidget(m_label);
    column->addWidget(m_threadButton);
    m_buttonsView->raise();
}

FCVItemView::~FCVItemView()
{
    // The window would go on showing a file no entry offers any more.
    if (FilePreviewWindow *preview = sharedPreview(); preview && preview->owner() == this)
        preview->close();
}

void FCVItemView::setFile(const QString &filepath, const QString &filename)
{
    m_filepath = filepath;
    m_filename = filename;
    // 120 - 8 = 112 points are left for the name, the tile's width less the column's margins of 4
    // on either side. Eliding in the middle keeps the file's ending readable; the tool tip has the
    // full name.
    m_label->setText(m_label->fontMetrics().elidedText(filename, Qt::ElideMiddle, width() - 8));
    m_label->setToolTip(filename);
    // Cleared at once, because the new thumbnail may come later and the previous file's picture
    // would stand over the new name until then.
    m_image->clear();
    const QString path = localPath();
    if (path.isEmpty())
        return;
    Thumbnails::request(path, QSize(kPictureSide, kPictureSide), Thumbnails::Fit::Inside, this,
                        [guard = QPointer<FCVItemView>(this), filepath](QImage image) {
                            // The tile may be gone or show another file by now: a thumbnail of
                            // a.pdf that arrives after setFile was called for b.pdf is dropped.
                            if (!guard || guard->m_filepath != filepath)
                                return;
                            // A null image means that no thumbnail could be had; the icon of the
                            // file's type is shown instead.
                            if (image.isNull())
                                image = Thumbnails::typeIcon(guard->localPath(),
                                                             QSize(kPictureSide, kPictureSide));
                            guard->m_image->setPixmap(QPixmap::fromImage(image));
                        });
}

QString FCVItemView::localPath() const
{
    return m_filepath.isEmpty() ? QString() : localPathOf(m_filepath);
}

void FCVItemView::showError(const QString &title, const QString &detail)
{
    // Errors are shown through the save panel, so without one the message is dropped.
    if (const auto &panel = m_item->neighbours().savePanel)
        panel->showError(window(), title, detail);
}

bool FCVItemView::openFileItem()
{
    // The path is checked on every call, not once in setFile, because the file on disk can change
    // in between. False means refused; true means only that it was not refused, and is returned
    // without an opener too.
    const QString path = localPath();
    if (const std::optional<QString> refusal =
            AttachmentSafety::refusalToOpen(path, m_item->neighbours().attachmentsFolder)) {
        showError(tr("The file was not opened."), *refusal);
        return false;
    }
    // The canonical path has symbolic links and ".." resolved, so the opener is given the file's
    // real place.
    if (const auto &opener = m_item->neighbours().opener)
        opener->openUrl(QUrl::fromLocalFile(QFileInfo(path).canonicalFilePath()));
    return true;
}

void FCVItemView::saveFileItem()
{
    // The tile can go while the dialog waits for an answer: what the end of the save needs is
    // held here.
    const std::shared_ptr<SavePanel> panel = m_item->neighbours().savePanel;
    if (!panel)
        return;
    const QPointer<FCVItemView> alive(this);
    const auto setIsSaving = m_item->neighbours().setIsSaving;
    if (setIsSaving)
        setIsSaving(true);
    const QString target = panel->chooseSavePath(window(), suggestedSaveName(m_filepath));
    // Reset before the checks below, so that neither a cancelled dialog nor a tile destroyed
    // meanwhile leaves the saving state on. The local copy of the function is called because
    // m_item may no longer be reachable here.
    if (setIsSaving)
        setIsSaving(false);
    // Past this line the tile exists, so m_item and showError may be used again.
    if (target.isEmpty() || !alive)
        return;
    // Looked up only after the dialog, since the stored file can disappear while the user is
    // choosing a name. An empty result means it is not among the stored attachments.
    const QString source =
        AttachmentSafety::storedFile(localPath(), m_item->neighbours().attachmentsFolder);
    QFile read(source);
    // The empty source is tested first, so no open is tried without a path and the message below
    // can tell the two failures apart.
    if (source.isEmpty() || !read.open(QIODevice::ReadOnly)) {
        showError(tr("The attachment could not be saved."),
                  source.isEmpty() ? tr("The file is no longer among the stored attachments.")
                                   : read.errorString());
        return;
    }
    // The whole file is read into memory before it is written. An empty answer means success;
    // other text is the reason to show.
    const QString failure = SavePanel::writeReplacing(target, read.readAll());
    if (!failure.isEmpty())
        showError(tr("The attachment could not be saved."), failure);
}

FilePreviewWindow *FCVItemView::previewWindow()
{
    return sharedPreview();
}

void FCVItemView::quickLook()
{
    // A reference, so that the assignment further down fills the shared pointer and not a copy. A
    // visible preview is closed whichever tile opened it: a press on another tile closes it first
    // and does not switch files.
    QPointer<FilePreviewWindow> &preview = sharedPreview();
    if (preview && preview->isVisible()) {
        preview->close();
        return;
    }
    // One preview on the screen at a time: a second press of space closes what is shown.
    if (FilePreviewWindow *other = FileBrowserView::previewWindow(); other && other->isVisible()) {
        other->close();
        return;
    }
    const QString folder = m_item->neighbours().attachmentsFolder;
    const QString path = localPath();
    // Checked before the window is made, so a refused file leaves no empty preview behind.
    if (const std::optional<QString> refusal = AttachmentSafety::refusalToOpen(path, folder)) {
        showError(tr("The file was not previewed."), *refusal);
        return;
    }
    if (!preview) {
        preview = new FilePreviewWindow;
        preview->setAttribute(Qt::WA_DeleteOnClose);
    }
    preview->setAttachmentsFolder(folder);
    // Opening from the preview goes back through openFileItem, so the file is checked again at
    // that moment. The guard covers a tile that has gone by then.
    preview->setOpener([guard = QPointer<FCVItemView>(this)](const QString &, const QString &) {
        if (guard)
            guard->openFileItem();
    });
    // Worked out on each call, because the tile may have moved on the screen since the preview
    // opened. A tile that is gone or hidden gives an empty rectangle.
    preview->setSourceFrames([guard = QPointer<FCVItemView>(this)](int) {
        return guard && guard->isVisible() ? QRect(guard->mapToGlobal(QPoint(0, 0)), guard->size())
                                           : QRect();
    });
    preview->setFiles({path}, 0, this, {m_filename});
    preview->showFrom(preview->sourceFrame());
}

QMenu *FCVItemView::menu()
{
    // Each call makes a new menu owned by the tile; whoever shows it has to see to its deletion if
    // it should go before the tile does.
    auto *menu = new QMenu(this);
    menu->addAction(tr("Quick Look"), this, [this] { quickLook(); });
    menu->addAction(tr("Open"), this, [this] { openFileItem(); });
    menu->addAction(tr("Save"), this, [this] { saveFileItem(); });
    return menu;
}

QString FCVItemView::suggestedSaveName(const QString &filepath)
{
    // "12-report.pdf" has two digits and a dash, so three characters go and "report.pdf" remains.
    // "1-a%20b.pdf" has one digit and takes the other branch: its dot is at 7, so two characters
    // go, and decoding gives "a b.pdf". A dot among the first three characters means nothing is
    // cut: "a.txt" stays as it is.
    QString name = QFileInfo(localPathOf(filepath)).fileName();
    qsizetype digits = 0;
    while (digits < name.size() && name.at(digits).isDigit())
        ++digits;
    // The store names a file "<content or part id>-<name>"; part ids run past one digit.
    if (digits >= 2 && digits < name.size() && name.at(digits) == QLatin1Char('-')) {
        name.remove(0, digits + 1);
    } else {
        const qsizetype dot = name.indexOf(QLatin1Char('.'));
        if (dot < 0 || dot >= 3)
            name.remove(0, 2);
    }
    // Decoded only after the prefix is cut, so that encoded characters cannot pass for a prefix.
    // The replacements must follow the decoding, as "%2F" becomes a slash only here: "a%2Fb.txt"
    // turns into "a/b.txt" and then "a_b.txt", a single file name with no folder in it.
    QString decoded = QUrl::fromPercentEncoding(name.toUtf8());
    decoded.replace(QLatin1Char('/'), QLatin1Char('_'));
    decoded.replace(QChar(0), QLatin1Char('_'));
    return decoded;
}

void FCVItemView::setSelectedLook(bool selected)
{
    m_selectedLook = selected;
    // The name is at full opacity when selected and about half otherwise. The update call is for
    // the tile's own background, which paintEvent draws only in the selected look.
    ViewColors::setForegroundColor(m_label, QColor(255, 255, 255, selected ? 255 : 128));
    update();
}

void FCVItemView::paintEvent(QPaintEvent *)
{
    if (!m_selectedLook)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 26));
    painter.drawRoundedRect(QRectF(rect()), 3, 3);
}

void FCVItemView::mousePressEvent(QMouseEvent *event)
{
    QWidget::mousePressEvent(event);
    if (event->button() == Qt::LeftButton) {
        // The press is only remembered; mouseMoveEvent decides whether it becomes a drag.
        // Selecting on the press means the item is already selected when a drag begins.
        m_pressed = true;
        m_pressAt = event->position().toPoint();
        m_item->setSelected(true);
    }
}

void FCVItemView::mouseMoveEvent(QMouseEvent *event)
{
    // m_pressed stays set after a release, so the button must also still be held. With a start
    // distance of 10, moving 6 across and 4 down adds up to 10 and starts the drag.
    if (!m_pressed || !(event->buttons() & Qt::LeftButton) ||
        (event->position().toPoint() - m_pressAt).manhattanLength() <
            QApplication::startDragDistance())
        return;
    // Cleared before the drag starts, so that one press begins one drag at most.
    m_pressed = false;
    // A startDrag function takes over the whole drag. Without it the tile drags its own file
    // alone, and null data starts no drag.
    if (const auto &drag = m_item->neighbours().startDrag) {
        drag(m_item);
        return;
    }
    if (QMimeData *data =
            RecentFilesDrag::mimeData({m_filepath}, {0}, m_item->neighbours().attachmentsFolder))
        RecentFilesDrag::exec(this, data);
}

void FCVItemView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The base class answers a double click by calling mousePressEvent, so the second click also
    // selects the tile before the file opens.
    QWidget::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton)
        openFileItem();
}

void FCVItemView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space) {
        quickLook();
        return;
    }
    // The base class leaves a key it does not use unaccepted, so the parent widget gets its turn
    // at it.
    QWidget::keyPressEvent(event);
}

void FCVItemView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *shown = menu();
    // popup returns at once while the menu stays open, so it cannot be deleted here. Deleting
    // itself on close keeps used menus from piling up under the tile.
    shown->setAttribute(Qt::WA_DeleteOnClose);
    shown->popup(event->globalPos());
}

void FCVItemView::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    // Placed 4 from the right edge. Two buttons of 22 with margins and spacing of 2 make the box
    // 50 wide, so it starts at 120 - 50 - 4 = 66, over the picture's corner.
    m_buttonsView->move(width() - m_buttonsView->width() - 4, 4);
    m_buttonsView->show();
    m_buttonsView->raise();
}

void FCVItemView::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    // Moving from the tile onto the buttons sends no leave event, as they are its children, so
    // they stay up while they are being used.
    m_buttonsView->hide();
}

} // namespace tarnwick
