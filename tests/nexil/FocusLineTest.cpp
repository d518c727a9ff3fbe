// The focus line: placeholder on first run, the text stored (and written out) when editing
// ends and when the field goes mid-edit, shown again by the next field, stored values of other
// types ignored, and the white caret while editing.
#include "nexil/MyFocusTextField.h"
#include "platform/UserDefaults.h"
#include "tests/support/Activation.h"

#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QVariantList>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

class FocusLineTest : public ::testing::Test {
protected:
    // A window with the field and a second field that Tab moves to.
    MyFocusTextField *showField()
    {
        window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(window.get());
        auto *field = new MyFocusTextField(defaults, window.get());
        layout->addWidget(field);
        layout->addWidget(new QLineEdit(window.get()));
        window->show();
        EXPECT_TRUE(activate(window.get()));
        field->setFocus();
        EXPECT_TRUE(waitUntil([field] { return field->hasFocus(); }));
        return field;
    }

    // What the settings file holds, read by another instance.
    QVariant written() const { return platform::UserDefaults(path).value("myFocusTextField"); }

    QTemporaryDir dir;
    QString path = dir.filePath("defaults.json");
    platform::UserDefaults defaults{path};
    std::unique_ptr<QWidget> window;
};

TEST_F(FocusLineTest, FirstRunShowsThePlaceholder)
{
    MyFocusTextField field(defaults);
    EXPECT_TRUE(field.text().isEmpty());
    EXPECT_EQ(field.placeholderText(), "What's your main focus for today?");
    EXPECT_EQ(field.palette().color(QPalette::PlaceholderText), QColor::fromRgbF(0.5, 0.5, 0.5));
    EXPECT_EQ(field.font().pointSizeF(), 15);
}

TEST_F(FocusLineTest, TextIsStoredWhenEditingEndsAndShownByTheNextField)
{
    MyFocusTextField *field = showField();
    EXPECT_EQ(field->palette().color(QPalette::Text), QColor(Qt::white));
    QTest::keyClicks(field, "Ship the beta");
    EXPECT_FALSE(defaults.value("myFocusTextField").isValid());
    QTest::keyClick(field, Qt::Key_Tab);
    EXPECT_EQ(written(), QVariant(QStringLiteral("Ship the beta")));
    EXPECT_EQ(MyFocusTextField(defaults).text(), "Ship the beta");

    field->setFocus();
    ASSERT_TRUE(waitUntil([field] { return field->hasFocus(); }));
    field->clear();
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(written(), QVariant(QString("")));
    EXPECT_TRUE(MyFocusTextField(defaults).text().isEmpty());
}

TEST_F(FocusLineTest, ClosingMidEditStoresTheText)
{
    MyFocusTextField *field = showField();
    QTest::keyClicks(field, "Half typed");
    window.reset();
    EXPECT_EQ(written(), QVariant(QStringLiteral("Half typed")));
}

TEST_F(FocusLineTest, StoredValuesOfOtherTypesLeaveTheFieldEmpty)
{
    for (const QVariant &stored :
         {QVariant(qint64(42)), QVariant(true), QVariant(QVariantList{QStringLiteral("a")})}) {
        defaults.setValue("myFocusTextField", stored);
        EXPECT_TRUE(MyFocusTextField(defaults).text().isEmpty()) << stored.typeName();
    }
}

} // namespace
