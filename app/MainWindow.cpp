/*
 * Builds the window's fixed skeleton once, in the constructor: toolbar, then panes, then menus.
 * The widgets and actions are kept in members for others to fill and connect; apart from the Edit
 * menu's signal, nothing here reacts to them. Later changes come by two paths: setSearchField
 * swaps the field in the toolbar, and changeEvent turns window state changes into full-screen
 * signals. Qt's parent links own the widgets, so the members are plain pointers.
 */
#include "app/MainWindow.h"

#include "app/SegmentedControl.h"
#include "widgets/ThreadsSplitView.h"

#include <QAction>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

// An empty pane that its own class replaces; named so that tests and the layout find it.
QWidget *makePane(const QString &name, QWidget *parent)
{
    auto *pane = new QFrame(parent);
    pane->setObjectName(name);
    pane->setFrameShape(QFrame::StyledPanel);
    // Lets the still empty pane take the keyboard focus by Tab and by click.
    pane->setFocusPolicy(Qt::StrongFocus);
    auto *layout = new QVBoxLayout(pane);
    // No margins, so that content put into this layout reaches the pane's frame.
    layout->setContentsMargins(0, 0, 0, 0);
    return pane;
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Tarnwick"));
    setObjectName(QStringLiteral("MainWindow"));
    resize(1200, 760);
    buildToolbar();
    buildPanes();
    buildMenus();
}

void MainWindow::buildToolbar()
{
    auto *toolbar = addToolBar(tr("Toolbar"));
    toolbar->setObjectName(QStringLiteral("MainToolbar"));
    toolbar->setMovable(false);

    m_sourcesButton = new QToolButton(toolbar);
    m_sourcesButton->setObjectName(QStringLiteral("SourcesButton"));
    m_sourcesButton->setText(tr("Sidebar"));
    m_sourcesButton->setCheckable(true);
    // A click on the button leaves the keyboard focus where it was.
    m_sourcesButton->setFocusPolicy(Qt::NoFocus);
    toolbar->addWidget(m_sourcesButton);

    m_segments = new SegmentedControl(toolbar);
    m_segments->setObjectName(QStringLiteral("SegmentedControl"));
    toolbar->addWidget(m_segments);

    // The empty widget takes the spare width and so pushes the search field to the far end.
    auto *spacer = new QWidget(toolbar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(spacer);

    m_searchField = new QLineEdit(toolbar);
    m_searchField->setObjectName(QStringLiteral("SearchField"));
    m_searchField->setPlaceholderText(tr("Search"));
    m_searchField->setClearButtonEnabled(true);
    m_searchField->setMaximumWidth(280);
    toolbar->addWidget(m_searchField);
}

// Swaps the field in place and deletes the old one, so a pointer got earlier from searchField()
// dangles afterwards. Null changes nothing, and neither does the current field, which would
// otherwise be deleted while in use.
void MainWindow::setSearchField(QLineEdit *field)
{
    if (!field || field == m_searchField)
        return;
    // addWidget made the toolbar the field's parent. With another parent the cast gives null, the
    // list stays empty and the loop never touches the toolbar.
    auto *toolbar = qobject_cast<QToolBar *>(m_searchField->parentWidget());
    const QList<QAction *> actions = toolbar ? toolbar->actions() : QList<QAction *>();
    QAction *old = nullptr;
    for (QAction *action : actions) {
        // A toolbar wraps an added widget in an action of its own, and the position belongs to
        // that action, so it has to be found first.
        if (toolbar->widgetForAction(action) == m_searchField)
            old = action;
    }
    if (old) {
        // Insert before removing: the old action marks the place, and the toolbar becomes the new
        // field's parent.
        toolbar->insertWidget(old, field);
        toolbar->removeAction(old);
        // The toolbar's action owns the stand-in and takes it along.
        delete old;
    } else {
        delete m_searchField;
    }
    m_searchField = field;
}

void MainWindow::buildPanes()
{
    m_wrapper = new QWidget(this);
    m_wrapper->setObjectName(QStringLiteral("WrapperView"));

    // The splits nest: the outer one holds the sidebar and the inner split, the inner one the
    // thread list and the reader. Each split is made before its panes because it is their parent,
    // and the addWidget calls below set the order of the panes.
    m_sourceSplit = new ThreadsSplitView(ThreadsSplitView::kSourcesIdentifier, m_wrapper);
    m_sidebar = makePane(QStringLiteral("SourceList"), m_sourceSplit);
    m_messagesSplit = new ThreadsSplitView(QStringLiteral("MessagesSplitView"), m_sourceSplit);
    m_threadList = makePane(QStringLiteral("ThreadList"), m_messagesSplit);
    m_reader = makePane(QStringLiteral("ThreadView"), m_messagesSplit);
    m_messagesSplit->addWidget(m_threadList);
    m_messagesSplit->addWidget(m_reader);
    m_sourceSplit->addWidget(m_sidebar);
    m_sourceSplit->addWidget(m_messagesSplit);
    // A starting size for the 1200 pixel wide window. The wrapper has no layout, so this class
    // does not resize the split view when the window changes.
    m_sourceSplit->setGeometry(0, 0, 1200, 700);

    // Above the split view: in the compact form the full sidebar lies under it.
    m_compactSidebar = new QWidget(m_wrapper);
    m_compactSidebar->setObjectName(QStringLiteral("CompactSourceList"));
    auto *layout = new QVBoxLayout(m_compactSidebar);
    layout->setContentsMargins(0, 0, 0, 0);
    m_compactSidebar->setGeometry(0, 0, kCompactWidth, 700);
    m_compactSidebar->raise();

    setCentralWidget(m_wrapper);
}

void MainWindow::buildMenus()
{
    QMenu *app = menuBar()->addMenu(tr("&Tarnwick"));
    m_about = app->addAction(tr("About"));
    m_meet = app->addAction(tr("Meet Tarnwick"));
    app->addSeparator();
    m_preferences = app->addAction(tr("Preferences…"));
    // Standard keys come from the platform's own bindings, and some platforms have none for a
    // given command.
    m_preferences->setShortcut(QKeySequence::Preferences);
    app->addSeparator();
    m_quit = app->addAction(tr("Quit Tarnwick"));
    m_quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Works from whichever window of the application is active, not just this one.
    m_quit->setShortcutContext(Qt::ApplicationShortcut);
    m_quit->setMenuRole(QAction::QuitRole);

    // No shortcut: Ctrl+S opens the sources.
    QMenu *file = menuBar()->addMenu(tr("&File"));
    m_newMessage = file->addAction(tr("New Message"));
    m_newMessage->setShortcut(QKeySequence::New);
    m_save = file->addAction(tr("Save"));

    QMenu *edit = menuBar()->addMenu(tr("&Edit"));
    m_undo = edit->addAction(tr("Undo"));
    m_undo->setShortcut(QKeySequence::Undo);
    m_redo = edit->addAction(tr("Redo"));
    m_redo->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    // Both Redo items carry Ctrl+Shift+Z, and Qt triggers neither when two active actions share a
    // key. One starts hidden, which also turns its shortcut off, and the other disabled; whoever
    // switches them must keep at most one active.
    m_redo->setVisible(false);
    m_redoMove = edit->addAction(tr("Redo"));
    m_redoMove->setObjectName(QStringLiteral("RedoMoveMenuItem"));
    m_redoMove->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    m_redoMove->setEnabled(false);
    // Connected signal to signal, so receivers run before the menu appears. A shortcut does not
    // show the menu and so does not cause this signal.
    connect(edit, &QMenu::aboutToShow, this, &MainWindow::editMenuAboutToShow);

    QMenu *view = menuBar()->addMenu(tr("&View"));
    m_fullScreen = view->addAction(tr("Full Screen"));
    m_fullScreen->setShortcut(QKeySequence::FullScreen);

    // No shortcuts: the reader's keys are routed by the application, not by the menus.
    QMenu *message = menuBar()->addMenu(tr("&Message"));
    m_showOriginal = message->addAction(tr("Show Original"));
    m_showOriginal->setObjectName(QStringLiteral("ShowOriginalMenuItem"));
    m_redownload = message->addAction(tr("Download Again"));
    m_redownload->setObjectName(QStringLiteral("RedownloadMenuItem"));

    QMenu *window = menuBar()->addMenu(tr("&Window"));
    m_openMainWindow = window->addAction(tr("Main Window"));

    QMenu *help = menuBar()->addMenu(tr("&Help"));
    m_openErrorLog = help->addAction(tr("Open Error Log"));
}

void MainWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    // The same event also reports minimising and maximising. Going from maximised to minimised
    // leaves this false both times, so no signal follows.
    const bool fullScreen = windowState() & Qt::WindowFullScreen;
    if (fullScreen == m_wasFullScreen)
        return;
    // Stored before the signal, so that a receiver which changes the window state again is
    // compared with the new value.
    m_wasFullScreen = fullScreen;
    if (fullScreen)
        Q_EMIT fullScreenEntered();
    else
        Q_EMIT fullScreenExited();
}

} // namespace tarnwick
