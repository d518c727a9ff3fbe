/*
 * Checks where the application's files folder is said to lie and that asking for it leaves the
 * disk untouched. The tests steer the lookup through XDG_DATA_HOME and HOME, set by a scope guard
 * that puts the old values back, and point both into temporary folders so that the user's own data
 * is not involved.
 */
#include "platform/ApplicationFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <optional>

using tarnwick::platform::applicationFilesDirectory;
using tarnwick::platform::applicationIdentifier;

namespace {

// Sets (or, with no value, unsets) an environment variable for one scope.
class EnvironmentVariable {
public:
    // The old value is read in the initialiser list, before the body overwrites it. An empty
    // optional records that the variable was unset, which differs from being set to an empty
    // value. Just the pointer to the name is kept, so the name must outlive the object; string
    // literals do.
    EnvironmentVariable(const char *name, std::optional<QString> value)
        : m_name(name)
        , m_saved(qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name))
                                                  : std::nullopt)
    {
        if (value)
            qputenv(name, QFile::encodeName(*value));
        else
            qunsetenv(name);
    }
    ~EnvironmentVariable()
    {
        if (m_saved)
            qputenv(m_name, *m_saved);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    std::optional<QByteArray> m_saved;
};

} // namespace

TEST(ApplicationFiles, IdentifierIsTheBuildsApplicationId)
{
    EXPECT_EQ(applicationIdentifier(), QStringLiteral("org.tarnwick.Tarnwick"));
}

TEST(ApplicationFiles, FolderFollowsTheUsersDataFolderOnEveryCallWithoutCreatingIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString first = dir.filePath(QStringLiteral("data-one"));
    const QString second = dir.filePath(QStringLiteral("data-two"));
    {
        EnvironmentVariable data("XDG_DATA_HOME", first);
        EXPECT_EQ(applicationFilesDirectory(), first + QStringLiteral("/org.tarnwick.Tarnwick"));
    }
    {
        EnvironmentVariable data("XDG_DATA_HOME", second);
        EXPECT_EQ(applicationFilesDirectory(), second + QStringLiteral("/org.tarnwick.Tarnwick"));
    }
    {
        // With XDG_DATA_HOME unset, the path falls back to .local/share under HOME.
        EnvironmentVariable data("XDG_DATA_HOME", std::nullopt);
        EnvironmentVariable home("HOME", dir.filePath(QStringLiteral("home")));
        EXPECT_EQ(applicationFilesDirectory(),
                  dir.filePath(QStringLiteral("home/.local/share/org.tarnwick.Tarnwick")));
    }
    // Listing hidden entries too, an empty result shows that none of the three lookups made
    // data-one, data-two or home.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList());
}

TEST(ApplicationFiles, APlainFileAtThePathIsLeftAlone)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The data folder itself exists here, so a file can be created directly at the returned path.
    EnvironmentVariable data("XDG_DATA_HOME", dir.path());
    const QString path = applicationFilesDirectory();
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a folder");
    }
    EXPECT_EQ(applicationFilesDirectory(), path);
    EXPECT_TRUE(QFileInfo(path).isFile());
}
