/*
 * Follows the default mail client role from the first question to its return, against real desktop
 * and mimeapps files in a temporary configuration folder. A single test writes two desktop files,
 * makes the other handler the default for mailto, and lets DefaultMailClient ask its question.
 * From then on the "shouldBeDefault" setting drives everything: each change of it must show in the
 * chosen handlers. The steps build on one another, so their order matters.
 */
#include "app/DefaultMailClient.h"

#include "platform/DefaultApplications.h"
#include "platform/UserDefaults.h"
#include "tests/support/Wait.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdlib>
#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

// The desktop's choices live in a configuration folder of the test's own, set before anything
// reads the environment: the user's real default mail client is never touched.
QTemporaryDir &privateHome()
{
    // Created on first call, which lets the initialiser below use it during start-up, and removed
    // with its contents when the program ends.
    static QTemporaryDir home;
    return home;
}

// Initialised before main runs, hence before the test body. The system data folder is named but
// not created, so applications installed on the machine do not take part.
const bool homeReady = [] {
    const QString root = privateHome().path();
    qputenv("XDG_CONFIG_HOME", QDir(root).filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", QDir(root).filePath("data").toUtf8());
    qputenv("XDG_DATA_DIRS", QDir(root).filePath("system").toUtf8());
    QDir().mkpath(QDir(root).filePath("config"));
    QDir().mkpath(QDir(root).filePath("data/applications"));
    return true;
}();

const QString ours = QStringLiteral("org.tarnwick.Tarnwick.desktop");
const QString earlier = QStringLiteral("other-mail.desktop");

// The id also serves as the name. The %U is no placeholder for arg and stays in the file. A failed
// open ends this helper but not the calling test.
void writeDesktopFile(const QString &id, const QString &types)
{
    QFile file(QDir(privateHome().path()).filePath("data/applications/" + id));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=true %U\n"
                              "MimeType=%2\n")
                   .arg(id, types)
                   .toUtf8());
}

// Reads the stored list itself instead of asking DefaultApplications, so the test checks what was
// written as well as what is answered.
QString chosenIn(const QString &type)
{
    QSettings list(QDir(privateHome().path()).filePath("config/mimeapps.list"),
                   QSettings::IniFormat);
    list.beginGroup(QStringLiteral("Default Applications"));
    return list.value(type).toStringList().join(u';');
}

TEST(DefaultMailClientTest, AskedOnceThenTakesAndGivesBackBothRoles)
{
    ASSERT_TRUE(homeReady);
    writeDesktopFile(ours, "x-scheme-handler/mailto;message/rfc822;");
    // Handles mailto but not message files, so later there is an earlier handler to return to for
    // the first type and none for the second.
    writeDesktopFile(earlier, "x-scheme-handler/mailto;");
    ASSERT_TRUE(platform::DefaultApplications::setDefault(earlier, "x-scheme-handler/mailto"));
    ASSERT_EQ(platform::DefaultApplications::defaultFor("x-scheme-handler/mailto"), earlier);

    platform::UserDefaults defaults{QString()};
    QWidget window;
    window.show();
    DefaultMailClient client(defaults, &window, ours);
    client.makeDefaultMailApp();
    QMessageBox *question = client.question();
    ASSERT_TRUE(question);
    EXPECT_EQ(question->text(), "Would you like Tarnwick to be your default mail client?");
    EXPECT_EQ(question->windowTitle(), "Make Tarnwick default?");
    QStringList buttons;
    QAbstractButton *makeDefault = nullptr;
    for (QAbstractButton *button : question->buttons()) {
        buttons.append(button->text());
        if (button->text() == "Make default")
            makeDefault = button;
    }
    EXPECT_EQ(buttons.size(), 2);
    EXPECT_TRUE(buttons.contains("Don't make default"));
    ASSERT_TRUE(makeDefault);
    // Asked once: a second check while the question is up adds none.
    client.makeDefaultMailApp();
    EXPECT_EQ(client.question(), question);
    makeDefault->click();

    EXPECT_EQ(defaults.stringValue("shouldBeDefault"), "YES");
    for (const QString &type : DefaultMailClient::types()) {
        EXPECT_EQ(platform::DefaultApplications::defaultFor(type), ours) << type.toStdString();
        EXPECT_TRUE(chosenIn(type).startsWith(ours)) << type.toStdString();
    }
    // The question may outlive the click for a moment, so its end is waited for.
    EXPECT_TRUE(waitUntil([&] { return !client.question(); }, std::chrono::seconds(5)));
    client.makeDefaultMailApp();
    // The answer is stored by now, and another check must not ask again.
    EXPECT_FALSE(client.question());

    // "NO" gives mailto back to the handler it had and drops ours for message files.
    defaults.setValue("shouldBeDefault", "NO");
    EXPECT_EQ(platform::DefaultApplications::defaultFor("x-scheme-handler/mailto"), earlier);
    EXPECT_NE(platform::DefaultApplications::defaultFor("message/rfc822"), ours);
    // Another setting changing leaves it so.
    defaults.setValue("disableNotifications", "YES");
    EXPECT_EQ(platform::DefaultApplications::defaultFor("x-scheme-handler/mailto"), earlier);
    // Setting the value back takes the role again, without a question.
    defaults.setValue("shouldBeDefault", "YES");
    EXPECT_EQ(platform::DefaultApplications::defaultFor("x-scheme-handler/mailto"), ours);
}

} // namespace
} // namespace tarnwick::test
