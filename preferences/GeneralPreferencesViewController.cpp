/*
 * Builds the general settings page and keeps its controls in step with the stored defaults. A
 * choice is first written to the defaults, then showSettings reads the values back into the
 * controls, so the page shows what is stored. The sound, font and size lists are made once in the
 * constructor, while the From list waits for setEmailService and is refilled by accountsChanged.
 * Filling a pop-up loses its selection, so showSettings has to follow a fill.
 */
#include "preferences/GeneralPreferencesViewController.h"

#include "facade/ComposeFacade.h"
#include "platform/SystemSounds.h"
#include "platform/UserDefaults.h"
#include "preferences/AccountsQuery.h"
#include "rules/SeparatorMarker.h"
#include "sync/TarnwickService.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tarnwick {

namespace {

// These two are both the titles in the pop-up and the values stored, so they are not translated:
// changedNotificationSoundName compares the stored text with them.
const QString kDefaultSound = QStringLiteral("Default");
const QString kNoSound = QStringLiteral("None");
const QString kDefaultFontFace = QStringLiteral("Helvetica Neue");
const QString kDefaultFontSize = QStringLiteral("14 px");

void sortWithoutCase(QStringList &list)
{
    std::sort(list.begin(), list.end(), [](const QString &a, const QString &b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
}

// A pop-up over a list that may hold the separator marker: the marker becomes a separator.
void fill(QComboBox *popup, const QStringList &titles)
{
    // Clearing and refilling moves the current index, and listeners should not take that for a
    // choice. The block ends with the function.
    const QSignalBlocker quiet(popup);
    popup->clear();
    for (const QString &title : titles) {
        // A separator takes up an index of its own: in the sound list, Default is 0, None 1, the
        // separator 2 and the first installed sound 3.
        if (title == separatorMarkerTitle())
            popup->insertSeparator(popup->count());
        else
            popup->addItem(title);
    }
}

// Shows the stored value; one the list lacks (a face not installed here) is added first, so
// the pop-up never claims another value than the one stored.
void showValue(QComboBox *popup, const QString &value)
{
    const QSignalBlocker quiet(popup);
    // Index -1 leaves the pop-up without a current entry.
    if (value.isEmpty()) {
        popup->setCurrentIndex(-1);
        return;
    }
    // findText looks for the whole text, case included. A missing value goes in at 0, moves the
    // other entries down by one and stays until the next fill.
    int index = popup->findText(value);
    if (index < 0) {
        popup->insertItem(0, value);
        index = 0;
    }
    popup->setCurrentIndex(index);
}

} // namespace

GeneralPreferencesViewController::GeneralPreferencesViewController(platform::UserDefaults &defaults,
                                                                   const QStringList &soundDirs,
                                                                   QWidget *parent)
    : QWidget(parent)
    , m_defaults(defaults)
    , m_playSound(&platform::SystemSounds::play)
{
    // The order matters: the lists must exist before buildControls fills the pop-ups from them,
    // and the pop-ups must exist before showSettings selects in them.
    setObjectName(QStringLiteral("GeneralPreferencesViewController"));
    loadSystemSoundNames(soundDirs);
    loadSystemFonts();
    buildControls();
    showSettings();
}

GeneralPreferencesViewController::~GeneralPreferencesViewController() = default;

// The list is built on the first call and kept for the life of the program, so the returned
// reference stays valid.
const QStringList &GeneralPreferencesViewController::soundCandidates()
{
    static const QStringList names = {
        QStringLiteral("alarm-clock-elapsed"), QStringLiteral("bell"),
        QStringLiteral("camera-shutter"),      QStringLiteral("complete"),
        QStringLiteral("device-added"),        QStringLiteral("dialog-information"),
        QStringLiteral("dialog-warning"),      QStringLiteral("message"),
        QStringLiteral("message-new-instant"), QStringLiteral("phone-incoming-call"),
        QStringLiteral("service-login"),       QStringLiteral("trash-empty"),
        QStringLiteral("window-attention"),    QStringLiteral("window-question")};
    return names;
}

// An empty soundDirs means the system's own data directories; a caller can name others instead.
void GeneralPreferencesViewController::loadSystemSoundNames(const QStringList &soundDirs)
{
    QStringList kept = platform::SystemSounds::installedSounds(
        soundCandidates(),
        soundDirs.isEmpty() ? platform::SystemSounds::dataDirectories() : soundDirs);
    sortWithoutCase(kept);
    // Sorting came first, so the two fixed entries and the separator stay on top: "trash-empty"
    // and "bell" give Default, None, separator, bell, trash-empty.
    m_systemSoundNames = QStringList{kDefaultSound, kNoSound, separatorMarkerTitle()} + kept;
}

void GeneralPreferencesViewController::loadSystemFonts()
{
    m_systemFonts = QFontDatabase::families();
    sortWithoutCase(m_systemFonts);
    // An empty stored face gets both defaults written, the size along with the face, even if a
    // size was stored before. This runs before showSettings reads them, so the font pop-ups start
    // with a value.
    if (m_defaults.stringValue(QString::fromLatin1(defaultFontFaceKey)).isEmpty()) {
        m_defaults.setValue(QString::fromLatin1(defaultFontFaceKey), kDefaultFontFace);
        m_defaults.setValue(QString::fromLatin1(defaultFontSizeKey), kDefaultFontSize);
        m_defaults.synchronize();
    }
    m_fontSizes.clear();
    // Gives 18 entries, "7 px" to "24 px". The text has the same form as kDefaultFontSize, which
    // is why showValue finds "14 px" in the list, at index 7.
    for (int size = 7; size <= 24; ++size)
        m_fontSizes.append(QStringLiteral("%1 px").arg(size));
}

void GeneralPreferencesViewController::buildControls()
{
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    m_soundPopup = new QComboBox(this);
    m_soundPopup->setObjectName(QStringLiteral("soundPopup"));
    fill(m_soundPopup, m_systemSoundNames);
    form->addRow(tr("New mail sound:"), m_soundPopup);

    auto *font = new QHBoxLayout;
    m_fontPopup = new QComboBox(this);
    m_fontPopup->setObjectName(QStringLiteral("fontPopup"));
    fill(m_fontPopup, m_systemFonts);
    m_sizePopup = new QComboBox(this);
    m_sizePopup->setObjectName(QStringLiteral("sizePopup"));
    fill(m_sizePopup, m_fontSizes);
    font->addWidget(m_fontPopup, 1);
    font->addWidget(m_sizePopup);
    form->addRow(tr("Compose font:"), font);

    m_fromPopup = new QComboBox(this);
    m_fromPopup->setObjectName(QStringLiteral("fromPopup"));
    // Kept as a member, unlike the labels the form makes itself, because accountsChanged shows and
    // hides it together with the pop-up.
    m_fromLabel = new QLabel(tr("Send new mail from:"), this);
    form->addRow(m_fromLabel, m_fromPopup);

    auto *sync = new QHBoxLayout;
    m_syncFolderLabel = new QLabel(this);
    m_syncFolderLabel->setObjectName(QStringLiteral("syncFolderLabel"));
    m_syncFolderLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_chooseSyncFolder = new QPushButton(tr("Choose..."), this);
    m_chooseSyncFolder->setObjectName(QStringLiteral("chooseSyncFolder"));
    m_syncOff = new QPushButton(tr("Off"), this);
    m_syncOff->setObjectName(QStringLiteral("syncOff"));
    sync->addWidget(m_syncFolderLabel, 1);
    sync->addWidget(m_chooseSyncFolder);
    sync->addWidget(m_syncOff);
    form->addRow(tr("Account sync folder:"), sync);
    auto *syncHelp = new QLabel(tr("Tarnwick on your other computers offers the accounts kept in "
                                   "this folder when you add an account. Passwords are never "
                                   "written there."),
                                this);
    syncHelp->setWordWrap(true);
    form->addRow(QString(), syncHelp);
    layout->addLayout(form);
    layout->addStretch();

    // activated comes only from the user, not from setCurrentIndex, so showSettings can move the
    // pop-ups without writing settings back. It also comes when the current entry is picked again,
    // which lets a sound be heard once more. The write has to precede
    // changedNotificationSoundName, which reads the name from the defaults.
    connect(m_soundPopup, &QComboBox::activated, this, [this](int) {
        writeSetting(notificationSoundNameKey, m_soundPopup->currentText());
        changedNotificationSoundName();
    });
    connect(m_fontPopup, &QComboBox::activated, this,
            [this](int) { writeSetting(defaultFontFaceKey, m_fontPopup->currentText()); });
    connect(m_sizePopup, &QComboBox::activated, this,
            [this](int) { writeSetting(defaultFontSizeKey, m_sizePopup->currentText()); });
    connect(m_fromPopup, &QComboBox::activated, this,
            [this](int) { writeSetting(defaultSendFromKey, m_fromPopup->currentText()); });
    connect(m_chooseSyncFolder, &QPushButton::clicked, this,
            &GeneralPreferencesViewController::chooseSyncFolder);
    connect(m_syncOff, &QPushButton::clicked, this, &GeneralPreferencesViewController::turnSyncOff);
    // The From row stays hidden until accountsChanged finds more than one address.
    m_fromLabel->setVisible(false);
    m_fromPopup->setVisible(false);
}

// Reading everything back after the write also updates what depends on the value, such as the sync
// folder label and its Off button.
void GeneralPreferencesViewController::writeSetting(const char *key, const QString &value)
{
    m_defaults.setValue(QString::fromLatin1(key), value);
    showSettings();
}

void GeneralPreferencesViewController::showSettings()
{
    // No sound chosen is silence, as the notifications read it.
    const QString sound = m_defaults.stringValue(QString::fromLatin1(notificationSoundNameKey));
    showValue(m_soundPopup, sound.isEmpty() ? kNoSound : sound);
    showValue(m_fontPopup, m_defaults.stringValue(QString::fromLatin1(defaultFontFaceKey)));
    showValue(m_sizePopup, m_defaults.stringValue(QString::fromLatin1(defaultFontSizeKey)));
    const QString from = m_defaults.stringValue(QString::fromLatin1(defaultSendFromKey));
    {
        // An address the list lacks is not added here as showValue would do: findText gives -1 and
        // the pop-up shows no choice. The stored address itself is left as it is.
        const QSignalBlocker quiet(m_fromPopup);
        m_fromPopup->setCurrentIndex(m_fromPopup->findText(from));
    }
    // An empty value means that no folder is kept: the label reads Off and the Off button has
    // nothing left to do.
    const QString folder = m_defaults.stringValue(QString::fromLatin1(accountSyncFolderKey));
    m_syncFolderLabel->setText(folder.isEmpty() ? tr("Off") : QDir::toNativeSeparators(folder));
    m_syncOff->setEnabled(!folder.isEmpty());
}

// Plays the stored sound as a sample. An empty name or None stays silent, Default is replaced by
// the event name in defaultSoundEvent, and another name such as "bell" is passed on unchanged.
void GeneralPreferencesViewController::changedNotificationSoundName()
{
    const QString name = m_defaults.stringValue(QString::fromLatin1(notificationSoundNameKey));
    if (name.isEmpty() || name == kNoSound || !m_playSound)
        return;
    m_playSound(name == kDefaultSound ? QString::fromLatin1(defaultSoundEvent) : name);
}

void GeneralPreferencesViewController::chooseSyncFolder()
{
    const QString current = m_defaults.stringValue(QString::fromLatin1(accountSyncFolderKey));
    // A chooser function, when set, takes the place of the dialog and answers at once. An empty
    // answer leaves the stored folder alone.
    if (m_chooseFolder) {
        const QString chosen = m_chooseFolder(this, current);
        // cleanPath gives one spelling of a folder: "/home/me//sync/" is stored as
        // "/home/me/sync".
        if (!chosen.isEmpty())
            writeSetting(accountSyncFolderKey, QDir::cleanPath(chosen));
        return;
    }
    // Opened rather than run in a loop of its own, so that the preferences window can close
    // while the dialog is up and take it along.
    auto *dialog = new QFileDialog(this, tr("Account Sync Folder"),
                                   current.isEmpty() ? QDir::homePath() : current);
    // Each call makes a new dialog. Without this attribute, closed ones would pile up as children
    // of the page until it is destroyed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    // fileSelected comes only when the dialog is accepted, so cancelling changes nothing.
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &chosen) {
        if (!chosen.isEmpty())
            writeSetting(accountSyncFolderKey, QDir::cleanPath(chosen));
    });
    dialog->open();
}

void GeneralPreferencesViewController::turnSyncOff()
{
    // The key is removed rather than set to some "off" text, because showSettings takes an empty
    // value as off.
    m_defaults.remove(QString::fromLatin1(accountSyncFolderKey));
    showSettings();
}

// ---- The From list

void GeneralPreferencesViewController::setEmailService(TarnwickService &engine)
{
    m_engine = &engine;
    m_accountsArrayController =
        AccountsQuery::follow(engine, QStringLiteral("address"), [this] { accountsChanged(); });
    // Fills the From list from the accounts that are there already, without waiting for a change.
    // m_engine has to be set by now, since accountsChanged would otherwise show an empty list.
    accountsChanged();
}

void GeneralPreferencesViewController::accountsChanged()
{
    m_smtpAccountAddresses =
        m_engine ? ComposeFacade(*m_engine).fromAddressesAndAliases() : QStringList();
    // The fill drops the selection, and showSettings then selects the stored address again if it
    // is still in the list.
    fill(m_fromPopup, m_smtpAccountAddresses);
    showSettings();
    // What counts is the number of addresses in the list, not of accounts.
    const bool more = m_smtpAccountAddresses.size() > 1;
    // The choice matters only with more than one address to send from.
    m_fromLabel->setVisible(more);
    m_fromPopup->setVisible(more);
    // The signal marks only the crossing between one and several: going from 1 address to 2 emits
    // true, from 2 to 3 nothing, from 2 to 1 false.
    if (more == m_hasMoreThanOneAccount)
        return;
    m_hasMoreThanOneAccount = more;
    Q_EMIT hasMoreThanOneAccountChanged(more);
}

} // namespace tarnwick
