#include "rules/Avatar.h"

#include "platform/UserDefaults.h"
#include "rules/EmailUtilities.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

QString md5Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

TEST(AvatarTest, AddressIsTheDigestOfTheNormalisedAddressOverHttps)
{
    const QUrl base(QStringLiteral("https://avatars.example.test"));
    const QUrl url = Avatar::getGravatarURL(QStringLiteral(" Foo@Example.com "), base);
    EXPECT_EQ(url, Avatar::getGravatarURL(QStringLiteral("foo@example.com"), base));
    EXPECT_EQ(url.scheme(), "https");
    EXPECT_EQ(url.toString(),
              "https://avatars.example.test/avatar/" + md5Hex("foo@example.com") + "?s=512&d=404");

    // Tabs and other space separators are padding; line ends are part of the address.
    EXPECT_EQ(Avatar::getGravatarURL(QStringLiteral("\tfoo@example.com\u00a0"), base), url);
    EXPECT_NE(Avatar::getGravatarURL(QStringLiteral("foo@example.com\n"), base), url);

    // No address still names a picture: the digest of no bytes.
    EXPECT_EQ(Avatar::getGravatarURL(QString(), base).path(),
              "/avatar/d41d8cd98f00b204e9800998ecf8427e");
    // Non-ASCII addresses are digested as UTF-8.
    EXPECT_EQ(Avatar::getGravatarURL(QStringLiteral("ÄNNE@example.test"), base).path(),
              "/avatar/" + md5Hex(QStringLiteral("änne@example.test").toUtf8()));
}

// What the windows call: the application's own settings, which name no service until the
// user sets one, so no address is digested for anyone.
TEST(AvatarTest, TheFacadeUsesTheApplicationsSettings)
{
    EXPECT_TRUE(EmailUtilities::getGravatarURL(QStringLiteral("foo@example.com")).isEmpty());
    EXPECT_EQ(EmailUtilities::generateInitialsString(QStringLiteral("Anna Smith"), QString()),
              Avatar::generateInitialsString(QStringLiteral("Anna Smith"), QString()));
}

TEST(AvatarTest, ServiceBaseComesFromTheSettingsAndMustBeHttps)
{
    platform::UserDefaults defaults{QString()};
    // Unset, empty or blank: no service at all.
    EXPECT_TRUE(Avatar::serviceBase(&defaults).isEmpty());
    EXPECT_TRUE(Avatar::getGravatarURL(QStringLiteral("a@b.test"), &defaults).isEmpty());
    for (const char *none : {"", "  "}) {
        SCOPED_TRACE(none);
        defaults.setValue(Avatar::serviceBaseKey, QString::fromUtf8(none));
        EXPECT_TRUE(Avatar::serviceBase(&defaults).isEmpty());
        EXPECT_TRUE(Avatar::getGravatarURL(QStringLiteral("a@b.test"), &defaults).isEmpty());
    }

    defaults.setValue(Avatar::serviceBaseKey, QStringLiteral("https://127.0.0.1:8443/base/"));
    EXPECT_EQ(Avatar::getGravatarURL(QStringLiteral("a@b.test"), &defaults).toString(),
              "https://127.0.0.1:8443/base/avatar/" + md5Hex("a@b.test") + "?s=512&d=404");

    for (const char *refused : {"http://www.gravatar.com", "ftp://x.test", "file:///tmp",
                                "https://", "www.gravatar.com"}) {
        SCOPED_TRACE(refused);
        defaults.setValue(Avatar::serviceBaseKey, QString::fromUtf8(refused));
        EXPECT_TRUE(Avatar::getGravatarURL(QStringLiteral("a@b.test"), &defaults).isEmpty());
    }
}

TEST(AvatarTest, Initials)
{
    struct Case {
        const char *name;
        const char *email;
        const char *initials;
    };
    const Case cases[] = {
        {"Ada Brook", "", "AB"},
        {"ada", "", "A "},
        {"Lena-Marie Holt", "", "LM"},
        {"Élodie Roy", "", "ÉR"},
        {"E\u0301lodie Roy", "", "ÉR"}, // the accent as a combining mark
        {"Ada  Brook", "", "A "},
        {" Ada", "", ""},
        {"ada brook carr", "", "AB"},
        {"O'Neil Smith", "", "OS"},
        {"Ada 42 Brook", "", "A "},
        {"Ada ", "", "A "},
        {"", "bob.smith@example.test", "B "},
        {"", "", ""},
        {"1234", "", ""},
        {"Ǆemal ǉubo", "", "ǄǇ"},
        {"𝐀da 𝐁rook", "", "𝐀𝐁"}, // letters outside the basic plane stay whole
        {"ßen", "", "ß "},
        {"Иван Петров", "", "ИП"},
        {"山田 太郎", "", "山太"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            Avatar::generateInitialsString(QString::fromUtf8(c.name), QString::fromUtf8(c.email)),
            QString::fromUtf8(c.initials));
    }
    EXPECT_EQ(Avatar::generateInitialsString(QString(), QStringLiteral("zoe@example.test")), "Z ");
}

} // namespace
} // namespace tarnwick
