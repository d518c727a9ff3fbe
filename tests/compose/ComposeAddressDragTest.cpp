// Recipients dragged between the compose window's address fields, and the drop instructions
// over its attachment strip, on real widgets of a window with no account behind it.

#include "compose/ComposeFields.h"
#include "compose/ComposeSchemes.h"
#include "compose/ComposeTokenField.h"
#include "compose/ComposeWebViewTW2.h"
#include "compose/ComposeWindowController.h"
#include "compose/ComposeWindowFileBrowserView.h"
#include "platform/UserDefaults.h"
#include "tests/support/Wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>
#include <memory>

namespace tarnwick {
namespace {

using test::waitUntil;

// The compose page's scheme must be known before the application object exists.
const bool schemesReady = [] {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    ComposeSchemes::registerSchemes();
    return true;
}();

class ComposeAddressDrag : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        defaults = std::make_unique<platform::UserDefaults>(dir.filePath("settings.plist"));
        ComposeWindowController::Shell shell;
        shell.defaults = defaults.get();
        shell.filesFolder = dir.filePath("files");
        window = std::make_unique<ComposeWindowController>(shell);
        window->showWindow();
        window->endAutoSavingDraft();
    }

    ComposeTokenField *field(char which) const
    {
        ComposeFields *fields = window->fields();
        return which == 't'   ? fields->toField()
               : which == 'c' ? fields->ccField()
                              : fields->bccField();
    }

    // Drags `data` over `target` and drops it at the field's start or end; the drop action
    // the field answered with.
    static Qt::DropAction dropOn(ComposeTokenField *target, const QMimeData &data,
                                 Qt::KeyboardModifiers modifiers, bool atEnd)
    {
        const QPoint at(atEnd ? target->width() - 2 : 0, target->height() / 2);
        QDragEnterEvent enter(at, Qt::MoveAction | Qt::CopyAction, &data, Qt::LeftButton,
                              modifiers);
        QCoreApplication::sendEvent(target, &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDragMoveEvent move(at, Qt::MoveAction | Qt::CopyAction, &data, Qt::LeftButton, modifiers);
        QCoreApplication::sendEvent(target, &move);
        EXPECT_EQ(move.dropAction(), enter.dropAction());
        QDropEvent drop(QPointF(at), Qt::MoveAction | Qt::CopyAction, &data, Qt::LeftButton,
                        modifiers);
        QCoreApplication::sendEvent(target, &drop);
        return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
    }

    QTemporaryDir dir;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<ComposeWindowController> window;
};

TEST_F(ComposeAddressDrag, RecipientsMoveAndCopyBetweenAndWithinTheFields)
{
    struct Case {
        const char *name;
        const char *to;
        const char *cc;
        // The field the drag starts in, the text it starts on (selected when `select`), the
        // field it is dropped on and where.
        char from;
        const char *grab;
        bool select;
        char onto;
        bool atEnd;
        Qt::KeyboardModifiers modifiers;
        Qt::DropAction action;
        const char *wantTo;
        const char *wantCc;
    };
    const Case cases[] = {
        {"a drag moves",
         "ann@x.test, bob@x.test",
         "",
         't',
         "bob",
         false,
         'c',
         true,
         {},
         Qt::MoveAction,
         "ann@x.test",
         "bob@x.test"},
        {"Ctrl copies", "ann@x.test, bob@x.test", "", 't', "bob", false, 'c', true,
         Qt::ControlModifier, Qt::CopyAction, "ann@x.test, bob@x.test", "bob@x.test"},
        {"Alt copies", "ann@x.test, bob@x.test", "cat@x.test", 't', "ann", false, 'c', false,
         Qt::AltModifier, Qt::CopyAction, "ann@x.test, bob@x.test", "ann@x.test, cat@x.test"},
        {"a copy onto a field that has it adds nothing", "Bob <bob@x.test>", "bob <BOB@x.test>",
         't', "Bob", false, 'c', true, Qt::ControlModifier, Qt::CopyAction, "Bob <bob@x.test>",
         "bob <BOB@x.test>"},
        {"a move takes every copy out of the source",
         "bob@x.test, ann@x.test, bob@x.test",
         "",
         't',
         "bob",
         false,
         'c',
         false,
         {},
         Qt::MoveAction,
         "ann@x.test",
         "bob@x.test"},
        {"a move onto a field that has it leaves one",
         "bob@x.test, ann@x.test",
         "bob@x.test, cat@x.test",
         't',
         "bob",
         false,
         'c',
         false,
         {},
         Qt::MoveAction,
         "ann@x.test",
         "bob@x.test, cat@x.test"},
        {"a move within the field reorders",
         "ann@x.test, bob@x.test, cat@x.test",
         "",
         't',
         "cat",
         false,
         't',
         false,
         {},
         Qt::MoveAction,
         "cat@x.test, ann@x.test, bob@x.test",
         ""},
        {"a copy within the field doubles nothing", "ann@x.test, bob@x.test", "", 't', "ann", false,
         't', true, Qt::ControlModifier, Qt::CopyAction, "ann@x.test, bob@x.test", ""},
        {"the selected recipients move together",
         "ann@x.test, bob@x.test, cat@x.test",
         "dan@x.test",
         't',
         "bob@x.test, c",
         true,
         'c',
         false,
         {},
         Qt::MoveAction,
         "ann@x.test",
         "bob@x.test, cat@x.test, dan@x.test"},
        {"back from Cc to the end of To",
         "ann@x.test",
         "bob@x.test, cat@x.test",
         'c',
         "cat",
         false,
         't',
         true,
         {},
         Qt::MoveAction,
         "ann@x.test, cat@x.test",
         "bob@x.test"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        field('t')->setText(c.to);
        field('c')->setText(c.cc);
        ComposeTokenField *source = field(c.from);
        const int grab = int(source->text().indexOf(QString::fromUtf8(c.grab)));
        ASSERT_GE(grab, 0);
        if (c.select)
            source->setSelection(grab, int(qstrlen(c.grab)));
        const QStringList dragged = source->tokensForDragAt(grab + 1);
        ASSERT_FALSE(dragged.isEmpty());
        std::unique_ptr<QMimeData> data(source->prepareTokenDrag(dragged));
        EXPECT_EQ(dropOn(field(c.onto), *data, c.modifiers, c.atEnd), c.action);
        EXPECT_EQ(field('t')->text(), QString::fromUtf8(c.wantTo));
        EXPECT_EQ(field('c')->text(), QString::fromUtf8(c.wantCc));
        source->deselect();
    }
}

TEST_F(ComposeAddressDrag, ADragOpensTheRowsAndTakesNothingUntilItIsDropped)
{
    ComposeFields *fields = window->fields();
    ASSERT_FALSE(fields->isCcOpen());
    ASSERT_FALSE(fields->isBccOpen());
    fields->toField()->setText("ann@x.test, bob@x.test");
    std::unique_ptr<QMimeData> data(fields->toField()->prepareTokenDrag({"bob@x.test"}));
    // Both rows are there to drop on while the recipients are on their way.
    EXPECT_TRUE(fields->isCcOpen());
    EXPECT_TRUE(fields->isBccOpen());
    EXPECT_EQ(fields->bccRowHeight(), ComposeFields::openRowHeight);
    // Dropped nowhere (or outside the window): the source keeps them.
    data.reset();
    EXPECT_EQ(fields->toField()->text(), "ann@x.test, bob@x.test");
    // The drag carries the recipients as text for anything outside the address fields.
    data.reset(fields->toField()->prepareTokenDrag({"ann@x.test", "bob@x.test"}));
    EXPECT_EQ(data->text(), "ann@x.test, bob@x.test");

    // Past the text nothing is under the pointer.
    EXPECT_TRUE(fields->toField()->tokensForDragAt(200).isEmpty());
    EXPECT_EQ(fields->toField()->tokensForDragAt(0), QStringList{"ann@x.test"});

    // A click in the selection that drags nothing leaves the text and puts the cursor there;
    // a double click picks a whole recipient.
    ComposeTokenField *to = fields->toField();
    const auto pointAt = [to](int position) {
        for (int x = 0; x < to->width(); ++x)
            if (to->cursorPositionAt(QPoint(x, to->height() / 2)) == position)
                return QPoint(x, to->height() / 2);
        return QPoint();
    };
    to->setFocus();
    const QPoint inAnn = pointAt(3);
    ASSERT_FALSE(inAnn.isNull());
    to->selectAll();
    QTest::mouseClick(to, Qt::LeftButton, Qt::NoModifier, inAnn);
    EXPECT_FALSE(to->hasSelectedText());
    EXPECT_EQ(to->text(), "ann@x.test, bob@x.test");
    EXPECT_NEAR(to->cursorPosition(), 3, 1);
    const int inBob = int(to->text().indexOf("bob")) + 1;
    to->setCursorPosition(inBob);
    QTest::mouseDClick(to, Qt::LeftButton, Qt::NoModifier, pointAt(inBob));
    EXPECT_EQ(to->selectedText(), "bob@x.test");
}

TEST_F(ComposeAddressDrag, TheDropInstructionsShowWhileFilesAreDraggedOverTheWindow)
{
    QLabel *instructions = window->draggingInstructions();
    ComposeWindowFileBrowserView *strip = window->fileBrowserView();
    ASSERT_NE(instructions, nullptr);
    EXPECT_FALSE(instructions->isVisible());
    EXPECT_EQ(strip->height(), ComposeFields::closedRowHeight);

    QFile file(dir.filePath("notes.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("notes");
    file.close();
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(file.fileName())});
    const auto enter = [&](QWidget *where) {
        QDragEnterEvent event(QPoint(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(where, &event);
        return event.isAccepted();
    };
    const auto drop = [&](QWidget *where) {
        QDropEvent event(QPointF(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(where, &event);
    };

    // Entering the window opens the strip with its instructions; the window takes nothing.
    EXPECT_FALSE(enter(window->window()));
    EXPECT_TRUE(instructions->isVisible());
    EXPECT_GT(strip->height(), ComposeFields::closedRowHeight);
    EXPECT_EQ(instructions->geometry(), strip->rect());
    // A drop on the strip attaches and the instructions go; the strip stays open.
    EXPECT_TRUE(enter(strip));
    drop(strip);
    EXPECT_EQ(window->attachedFiles(), QStringList{file.fileName()});
    EXPECT_FALSE(instructions->isVisible());
    EXPECT_GT(strip->height(), ComposeFields::closedRowHeight);

    // A drag that ends in the editor hides them; the strip closes only when it is empty.
    enter(window->htmlComposer());
    EXPECT_TRUE(instructions->isVisible());
    drop(window->htmlComposer());
    EXPECT_FALSE(instructions->isVisible());
    EXPECT_GT(strip->height(), ComposeFields::closedRowHeight);
    window->removeFileItem("file://" + file.fileName());
    enter(window->htmlComposer());
    EXPECT_TRUE(instructions->isVisible());
    drop(window->htmlComposer());
    EXPECT_FALSE(instructions->isVisible());
    EXPECT_EQ(strip->height(), ComposeFields::closedRowHeight);

    // Text dragged over the window is no file: no instructions.
    QMimeData text;
    text.setText("words");
    QDragEnterEvent words(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window->window(), &words);
    EXPECT_FALSE(instructions->isVisible());
}

} // namespace
} // namespace tarnwick
