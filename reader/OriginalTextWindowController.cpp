/*
 * Shows a text read-only in a window of its own and saves it as UTF-8 to a path the user chooses.
 * The constructor connects both the button and the Save shortcut to saveFile, and setText supplies
 * the text. saveFile relies on SavePanel for the choice of path, the write and the error message.
 */
#include "reader/OriginalTextWindowController.h"

#include "widgets/SavePanel.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace tarnwick {

// Without a panel from the caller the window makes its own, so m_panel is set in either case.
OriginalTextWindowController::OriginalTextWindowController(std::shared_ptr<SavePanel> panel,
                                                           QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_panel(panel ? std::move(panel) : std::make_shared<SavePanel>())
    , m_textView(new QPlainTextEdit(this))
{
    setObjectName(QStringLiteral("OriginalTextWindow"));
    setWindowTitle(tr("Original Message"));
    // The window deletes itself on close, so it must be created with new, and a plain pointer kept
    // elsewhere would dangle afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(760, 620);
    m_textView->setReadOnly(true);
    m_textView->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Courier is seldom installed here: the desktop's fixed font stands in.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The old family is read before the list replaces it, which keeps the system's fixed font as
    // second choice.
    font.setFamilies({QStringLiteral("Courier"), font.family()});
    font.setStyleHint(QFont::TypeWriter);
    font.setPointSize(11);
    m_textView->setFont(font);

    auto *save = new QPushButton(tr("Save..."), this);
    save->setObjectName(QStringLiteral("saveButton"));
    connect(save, &QPushButton::clicked, this, &OriginalTextWindowController::saveFile);
    auto *shortcut = new QShortcut(QKeySequence::Save, this);
    connect(shortcut, &QShortcut::activated, this, &OriginalTextWindowController::saveFile);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(save);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_textView, 1);
    layout->addLayout(buttons);
}

void OriginalTextWindowController::setText(const QString &text)
{
    m_text = text;
    m_textView->setPlainText(text);
}

void OriginalTextWindowController::saveFile()
{
    // The window can be closed, and so deleted, while the panel is open. The guard then turns
    // null, and the function must return before it touches a member.
    const QPointer<OriginalTextWindowController> alive(this);
    const QString path = m_panel->chooseSavePath(this, QStringLiteral("original.txt"));
    if (path.isEmpty() || !alive)
        return;
    const QString failure = SavePanel::writeReplacing(path, text().toUtf8());
    // An empty answer means the write succeeded; otherwise it is the reason shown to the user.
    if (!failure.isEmpty())
        m_panel->showError(this, tr("The file could not be saved."), failure);
}

} // namespace tarnwick
