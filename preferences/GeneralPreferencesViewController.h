#pragma once

#include "platform/objectstore/FetchedResultsController.h"

#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace tarnwick {

namespace platform {
class UserDefaults;
}

class TarnwickService;

// The General pane of the preferences window: the notification sound (with a preview when it
// is chosen), the compose font and size, the default From address and the folder that shares
// the account settings with the user's other machines. Its pop-ups write their settings as
// they are chosen; the From list follows the accounts and their aliases over a live query of
// the main context. Main thread.
class GeneralPreferencesViewController final : public QWidget {
    Q_OBJECT
public:
    // Plays a sound by its event name; answers whether it started.
    using PlaySound = std::function<bool(const QString &eventName)>;
    // Asks the user for a folder; an empty answer chooses none.
    using ChooseFolder = std::function<QString(QWidget *parent, const QString &current)>;

    static constexpr const char *notificationSoundNameKey = "notificationSoundName";
    static constexpr const char *defaultFontFaceKey = "defaultFontFace";
    static constexpr const char *defaultFontSizeKey = "defaultFontSize";
    static constexpr const char *defaultSendFromKey = "defaultSendFrom";
    static constexpr const char *accountSyncFolderKey = "accountSyncFolder";
    // The event sound the desktop plays for new mail: what "Default" stands for.
    static constexpr const char *defaultSoundEvent = "message-new-email";

    // The lists are built before the controls: the sounds (looked up in `soundDirs`, the
    // desktop's folders when empty) and the fonts, whose defaults are written when missing.
    explicit GeneralPreferencesViewController(platform::UserDefaults &defaults,
                                              const QStringList &soundDirs = {},
                                              QWidget *parent = nullptr);
    ~GeneralPreferencesViewController() override;

    void setEmailService(TarnwickService &engine);
    void setPlaySound(PlaySound play) { m_playSound = std::move(play); }
    void setChooseFolder(ChooseFolder choose) { m_chooseFolder = std::move(choose); }

    // The candidates of the sound list, in their order.
    static const QStringList &soundCandidates();
    void loadSystemSoundNames(const QStringList &soundDirs);
    void loadSystemFonts();
    // The sound pop-up's action: plays the chosen sound.
    void changedNotificationSoundName();

    const QStringList &systemSoundNames() const { return m_systemSoundNames; }
    const QStringList &systemFonts() const { return m_systemFonts; }
    const QStringList &fontSizes() const { return m_fontSizes; }
    const QStringList &smtpAccountAddresses() const { return m_smtpAccountAddresses; }
    bool hasMoreThanOneAccount() const { return m_hasMoreThanOneAccount; }

    QComboBox *soundPopup() const { return m_soundPopup; }
    QComboBox *fontPopup() const { return m_fontPopup; }
    QComboBox *sizePopup() const { return m_sizePopup; }
    QComboBox *fromPopup() const { return m_fromPopup; }
    QLabel *syncFolderLabel() const { return m_syncFolderLabel; }
    QPushButton *chooseSyncFolderButton() const { return m_chooseSyncFolder; }
    QPushButton *syncOffButton() const { return m_syncOff; }

    // The sync folder's buttons.
    void chooseSyncFolder();
    void turnSyncOff();

Q_SIGNALS:
    void hasMoreThanOneAccountChanged(bool more);

private:
    void buildControls();
    void accountsChanged();
    void showSettings();
    void writeSetting(const char *key, const QString &value);

    platform::UserDefaults &m_defaults;
    TarnwickService *m_engine = nullptr;
    PlaySound m_playSound;
    ChooseFolder m_chooseFolder;
    std::unique_ptr<platform::FetchedResultsController> m_accountsArrayController;
    QStringList m_systemSoundNames;
    QStringList m_systemFonts;
    QStringList m_fontSizes;
    QStringList m_smtpAccountAddresses;
    bool m_hasMoreThanOneAccount = false;
    QComboBox *m_soundPopup = nullptr;
    QComboBox *m_fontPopup = nullptr;
    QComboBox *m_sizePopup = nullptr;
    QComboBox *m_fromPopup = nullptr;
    QLabel *m_fromLabel = nullptr;
    QLabel *m_syncFolderLabel = nullptr;
    QPushButton *m_chooseSyncFolder = nullptr;
    QPushButton *m_syncOff = nullptr;
};

} // namespace tarnwick
