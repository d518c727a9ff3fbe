// The General pane: the compose font written on first launch only, the lists its pop-ups
// choose from, the sound preview, the From choice following accounts and aliases, and the
// sync folder.
#include "preferences/GeneralPreferencesViewController.h"
#include "rules/SeparatorMarker.h"
#include "tests/preferences/PanesFixture.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

namespace tarnwick {
namespace {

using test::waitUntil;

// Drives a GeneralPreferencesViewController over the fixture's defaults and checks both what its
// widgets show and which keys it stores. Each test builds its pane with make(), feeds it a sound
// folder from themeWith(), and acts as the user through choose() or button clicks. Sounds are not
// heard but recorded in played, in order. The recorder captures the fixture, so a pane must not
// outlive it; the tests hold theirs in local pointers.
class GeneralPaneTest : public test::PanesTest {
protected:
    // A data folder whose freedesktop theme holds only these sounds.
    QStringList themeWith(const QStringList &sounds)
    {
        // EXPECT rather than ASSERT, since a fatal gtest check returns without a value and so
        // compiles only in void functions.
        EXPECT_TRUE(m_data.isValid());
        const QString stereo = m_data.path() + QStringLiteral("/sounds/freedesktop/stereo");
        // Creates the missing parents too; opening a file for writing would not create its folder.
        QDir().mkpath(stereo);
        for (const QString &name : sounds) {
            // The files stay empty: a name with the .oga ending is enough for a sound to be
            // listed.
            QFile file(stereo + u'/' + name + QStringLiteral(".oga"));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        }
        // The data root is returned, not the stereo folder, matching the /usr/share that a real
        // desktop would pass.
        return {m_data.path()};
    }
    std::unique_ptr<GeneralPreferencesViewController> make(const QStringList &soundDirs)
    {
        auto pane = std::make_unique<GeneralPreferencesViewController>(defaults, soundDirs);
        pane->setPlaySound([this](const QString &name) {
            played.append(name);
            return true;
        });
        return pane;
    }
    static void choose(QComboBox *popup, const QString &title)
    {
        const int index = popup->findText(title);
        // A missing title gives -1, which would clear the selection below. The fatal check leaves
        // only this helper, so the calling test still runs on.
        ASSERT_GE(index, 0) << title.toStdString();
        popup->setCurrentIndex(index);
        // QComboBox emits activated only for a choice made by the user, not for setCurrentIndex,
        // so it is emitted by hand.
        Q_EMIT popup->activated(index);
    }
    QStringList played;

private:
    // gtest builds a new fixture for each test, so each gets its own folder, deleted with its
    // contents at the end.
    QTemporaryDir m_data;
};

TEST_F(GeneralPaneTest, FirstLaunchWritesTheComposeFontOnceAndNeverOverAStoredFace)
{
    auto pane = make(themeWith({}));
    EXPECT_EQ(defaults.stringValue(QStringLiteral("defaultFontFace")),
              QStringLiteral("Helvetica Neue"));
    EXPECT_EQ(defaults.stringValue(QStringLiteral("defaultFontSize")), QStringLiteral("14 px"));
    EXPECT_EQ(pane->fontPopup()->currentText(), QStringLiteral("Helvetica Neue"))
        << "shown even where the face is not installed";
    EXPECT_EQ(pane->sizePopup()->currentText(), QStringLiteral("14 px"));
    // One entry per pixel size from 7 to 24, both included: 24 - 7 + 1 = 18.
    ASSERT_EQ(pane->fontSizes().size(), 18);
    EXPECT_EQ(pane->fontSizes().first(), QStringLiteral("7 px"));
    EXPECT_EQ(pane->fontSizes().last(), QStringLiteral("24 px"));
    QStringList sorted = pane->systemFonts();
    // Sorting a copy checks the order without knowing which fonts are installed.
    std::sort(sorted.begin(), sorted.end(), [](const QString &x, const QString &y) {
        return x.compare(y, Qt::CaseInsensitive) < 0;
    });
    EXPECT_EQ(pane->systemFonts(), sorted);
    EXPECT_FALSE(pane->systemFonts().isEmpty());

    choose(pane->sizePopup(), QStringLiteral("9 px"));
    EXPECT_EQ(defaults.stringValue(QStringLiteral("defaultFontSize")), QStringLiteral("9 px"));
    choose(pane->fontPopup(), pane->systemFonts().first());
    EXPECT_EQ(defaults.stringValue(QStringLiteral("defaultFontFace")), pane->systemFonts().first());

    // A stored face stays, even with no size stored.
    defaults.setValue(QStringLiteral("defaultFontFace"), QStringLiteral("Courier"));
    // The "9 px" chosen above would otherwise still be stored and hide whether the new pane writes
    // a size.
    defaults.remove(QStringLiteral("defaultFontSize"));
    // A second pane on the same defaults stands for the next launch.
    auto again = make(themeWith({}));
    EXPECT_EQ(defaults.stringValue(QStringLiteral("defaultFontFace")), QStringLiteral("Courier"));
    EXPECT_FALSE(defaults.value(QStringLiteral("defaultFontSize")).isValid());
}

// "Default" and "None" come first, then a separator, then the theme's sounds among the
// candidates; the preview plays the choice, the desktop's new-mail sound for "Default" and
// nothing for "None".
TEST_F(GeneralPaneTest, TheSoundListHoldsWhatTheThemeHasAndTheChoiceIsPlayed)
{
    auto pane = make(themeWith({QStringLiteral("bell"), QStringLiteral("not-a-candidate")}));
    EXPECT_EQ(pane->systemSoundNames(),
              (QStringList{"Default", "None", separatorMarkerTitle(), "bell"}));
    EXPECT_EQ(pane->soundPopup()->count(), 4);
    EXPECT_EQ(pane->soundPopup()->itemText(2), QString()) << "a separator line";

    choose(pane->soundPopup(), QStringLiteral("bell"));
    choose(pane->soundPopup(), QStringLiteral("None"));
    choose(pane->soundPopup(), QStringLiteral("Default"));
    // Three choices leave two entries, as "None" adds nothing. The stored value is the title
    // "Default", not the sound it plays.
    EXPECT_EQ(played, (QStringList{"bell", "message-new-email"}));
    EXPECT_EQ(defaults.stringValue(QStringLiteral("notificationSoundName")),
              QStringLiteral("Default"));

    // The desktop's own theme, as installed here, holds every candidate.
    auto installed = std::make_unique<GeneralPreferencesViewController>(
        defaults, QStringList{QStringLiteral("/usr/share")});
    // The 3 are "Default", "None" and the separator.
    EXPECT_EQ(installed->systemSoundNames().size(),
              3 + GeneralPreferencesViewController::soundCandidates().size());
}

// With one account and no alias there is nothing to choose; an alias makes two From
// entries, and the choice is the default From.
TEST_F(GeneralPaneTest, TheFromChoiceFollowsTheAccountsAndTheirAliases)
{
    const platform::ObjectID only = addAccount(QStringLiteral("only@example.test"), "Only");
    ASSERT_FALSE(only.isNull());
    auto pane = make(themeWith({}));
    pane->setEmailService(*engine);
    // A child widget counts as visible only once its window is shown; without this the hidden
    // pop-up below would prove nothing.
    pane->show();
    EXPECT_FALSE(pane->hasMoreThanOneAccount());
    EXPECT_FALSE(pane->fromPopup()->isVisible());

    ASSERT_FALSE(AccountFacade(*engine).addAlias(QStringLiteral("alias@example.test"), only));
    // The pane learns of the new alias through the event loop, so the result is awaited rather
    // than read at once.
    ASSERT_TRUE(waitUntil([&] { return pane->hasMoreThanOneAccount(); }));
    EXPECT_EQ(pane->smtpAccountAddresses(),
              (QStringList{"only@example.test", "- alias@example.test"}));
    EXPECT_TRUE(pane->fromPopup()->isVisible());
    // The "- " that marks an alias in the list is part of the title and is stored with it.
    choose(pane->fromPopup(), QStringLiteral("- alias@example.test"));
    EXPECT_EQ(defaults.stringValue(QStringLiteral("defaultSendFrom")),
              QStringLiteral("- alias@example.test"));
}

TEST_F(GeneralPaneTest, TheSyncFolderIsChosenOrTurnedOff)
{
    auto pane = make(themeWith({}));
    EXPECT_EQ(pane->syncFolderLabel()->text(), QStringLiteral("Off"));
    EXPECT_FALSE(pane->syncOffButton()->isEnabled());
    QString offered;
    pane->setChooseFolder([&](QWidget *, const QString &current) {
        offered = current;
        // The doubled and the trailing slash check that the path is cleaned before it is stored
        // and shown.
        return QStringLiteral("/tmp/shared//settings/");
    });
    pane->chooseSyncFolderButton()->click();
    EXPECT_EQ(defaults.stringValue(QStringLiteral("accountSyncFolder")),
              QStringLiteral("/tmp/shared/settings"));
    EXPECT_EQ(pane->syncFolderLabel()->text(), QStringLiteral("/tmp/shared/settings"));
    // An empty path is how the chooser reports a cancelled dialog.
    pane->setChooseFolder([](QWidget *, const QString &) { return QString(); });
    pane->chooseSyncFolderButton()->click();
    EXPECT_EQ(defaults.stringValue(QStringLiteral("accountSyncFolder")),
              QStringLiteral("/tmp/shared/settings"))
        << "a dialog closed without a choice changes nothing";
    pane->syncOffButton()->click();
    // Turning sync off removes the key instead of storing an empty path.
    EXPECT_FALSE(defaults.value(QStringLiteral("accountSyncFolder")).isValid());
    EXPECT_EQ(pane->syncFolderLabel()->text(), QStringLiteral("Off"));
}

} // namespace
} // namespace tarnwick
