#pragma once

#include "widgets/ThreadsSplitView.h"

#include <QMainWindow>

class QAction;
class QLineEdit;
class QToolButton;

namespace tarnwick {

class SegmentedControl;

// The main window: the toolbar (segments, sidebar button, search field), the frame of panes
// (sidebar, compact sidebar, thread list, reader) that their own classes fill, and the menus
// whose actions the shell connects. The wrapper view has no layout: the shell places the
// compact sidebar at its left edge and the split view where the sidebar's form wants it.
// Closing the window hides it; it never quits the application. Made and used on the main
// thread by the shell.
class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    // The compact sidebar's width.
    static constexpr int kCompactWidth = 75;

    explicit MainWindow(QWidget *parent = nullptr);

    SegmentedControl *segmentedControl() const { return m_segments; }
    QToolButton *sourcesButton() const { return m_sourcesButton; }
    QLineEdit *searchField() const { return m_searchField; }
    // The view the split view and the compact sidebar are placed in.
    QWidget *wrapperView() const { return m_wrapper; }
    // Puts the real search field where the stand-in was; the window takes it over.
    void setSearchField(QLineEdit *field);
    // The split view between the sidebar and the rest of the window.
    ThreadsSplitView *sourceListSplitView() const { return m_sourceSplit; }
    // The split view between the thread list and the reader.
    ThreadsSplitView *messagesSplitView() const { return m_messagesSplit; }
    QWidget *sidebarPane() const { return m_sidebar; }
    QWidget *compactSourceList() const { return m_compactSidebar; }
    QWidget *threadListPane() const { return m_threadList; }
    QWidget *readerPane() const { return m_reader; }

    QAction *aboutAction() const { return m_about; }
    QAction *meetAction() const { return m_meet; }
    QAction *preferencesAction() const { return m_preferences; }
    QAction *quitAction() const { return m_quit; }
    QAction *saveAction() const { return m_save; }
    QAction *newMessageAction() const { return m_newMessage; }
    QAction *undoAction() const { return m_undo; }
    QAction *redoAction() const { return m_redo; }
    QAction *redoMoveAction() const { return m_redoMove; }
    QAction *fullScreenAction() const { return m_fullScreen; }
    QAction *showOriginalAction() const { return m_showOriginal; }
    QAction *redownloadAction() const { return m_redownload; }
    QAction *openMainWindowAction() const { return m_openMainWindow; }
    QAction *openErrorLogAction() const { return m_openErrorLog; }

Q_SIGNALS:
    void fullScreenEntered();
    void fullScreenExited();
    // The Edit menu is about to show: the time to update its items.
    void editMenuAboutToShow();

protected:
    void changeEvent(QEvent *event) override;

private:
    void buildToolbar();
    void buildPanes();
    void buildMenus();

    SegmentedControl *m_segments = nullptr;
    QToolButton *m_sourcesButton = nullptr;
    QLineEdit *m_searchField = nullptr;
    QWidget *m_wrapper = nullptr;
    ThreadsSplitView *m_sourceSplit = nullptr;
    ThreadsSplitView *m_messagesSplit = nullptr;
    QWidget *m_sidebar = nullptr;
    QWidget *m_compactSidebar = nullptr;
    QWidget *m_threadList = nullptr;
    QWidget *m_reader = nullptr;
    QAction *m_about = nullptr;
    QAction *m_meet = nullptr;
    QAction *m_preferences = nullptr;
    QAction *m_quit = nullptr;
    QAction *m_save = nullptr;
    QAction *m_newMessage = nullptr;
    QAction *m_undo = nullptr;
    QAction *m_redo = nullptr;
    QAction *m_redoMove = nullptr;
    QAction *m_fullScreen = nullptr;
    QAction *m_showOriginal = nullptr;
    QAction *m_redownload = nullptr;
    QAction *m_openMainWindow = nullptr;
    QAction *m_openErrorLog = nullptr;
    bool m_wasFullScreen = false;
};

} // namespace tarnwick
