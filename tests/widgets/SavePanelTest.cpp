/*
 * Drives modal save and error dialogs from a timer while the call that opened them is still
 * blocked. One test deletes the parent window under the waiting dialog, the other types a file
 * name and accepts. Both then search the top-level widgets for dialogs left over. The timer must
 * be armed before the panel is asked, since the call does not return until the dialog is done.
 */
#include "widgets/SavePanel.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// Runs `act` on the dialog once it is up and waiting for its answer.
void whenDialogIsUp(const std::function<void(QDialog *)> &act)
{
    // The dialog runs a nested event loop inside the caller, so the action has to come from that
    // loop. A timer polling every 20 ms does this without knowing when the dialog appears.
    auto *timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        // Stopped before acting, so that the action runs once even if it spins the event loop.
        // Deletion is deferred because this code runs inside the timer's own signal.
        timer->stop();
        timer->deleteLater();
        act(dialog);
    });
    timer->start();
}

// The window a save's dialog belongs to can close while the dialog waits (the strip's thread
// goes, the application quits): the question then comes back unanswered, and nothing is freed
// twice.
TEST(SavePanelTest, AQuestionWhoseWindowGoesWhileItWaitsComesBackUnanswered)
{
    struct Case {
        const char *name;
        std::function<QString(SavePanel &, QWidget *)> ask;
    };
    const Case cases[] = {
        {"where to save",
         [](SavePanel &panel, QWidget *window) {
             return panel.chooseSavePath(window, QStringLiteral("notes.txt"));
         }},
        {"what went wrong",
         [](SavePanel &panel, QWidget *window) {
             panel.showError(window, QStringLiteral("The file could not be saved."),
                             QStringLiteral("No space left on the disk."));
             // showError() gives no answer; the empty text lets both cases share the check below.
             return QString();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SavePanel panel;
        // Made with new because the callback deletes it while the question waits. The QPointer
        // turns null at that moment and so proves the deletion.
        QPointer<QWidget> window = new QWidget;
        window->show();
        QPointer<QDialog> asked;
        whenDialogIsUp([&](QDialog *dialog) {
            asked = dialog;
            delete window.data();
        });
        EXPECT_TRUE(c.ask(panel, window).isEmpty());
        EXPECT_TRUE(window.isNull());
        // The dialog must be gone along with its window, though its call was still on the stack.
        EXPECT_TRUE(asked.isNull());
        for (QWidget *top : QApplication::topLevelWidgets())
            EXPECT_FALSE(qobject_cast<QDialog *>(top)) << "a dialog was left behind";
    }
}

TEST(SavePanelTest, TheChosenPathIsReadBeforeTheDialogGoes)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    SavePanel panel;
    QWidget window;
    window.show();
    whenDialogIsUp([&](QDialog *dialog) {
        auto *files = qobject_cast<QFileDialog *>(dialog);
        ASSERT_TRUE(files);
        files->setDirectory(folder.path());
        // The name field is found by the object name it has in Qt's own file dialog.
        files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))
            ->setText(QStringLiteral("minutes.txt"));
        // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the
        // file dialog's version still runs.
        static_cast<QDialog *>(files)->accept();
    });
    // The answer is the full path with the typed name, not the suggested notes.txt.
    EXPECT_EQ(panel.chooseSavePath(&window, QStringLiteral("notes.txt")),
              QDir(folder.path()).filePath(QStringLiteral("minutes.txt")));
    for (QWidget *top : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<QFileDialog *>(top)) << "the dialog was left behind";
}

} // namespace
} // namespace tarnwick
