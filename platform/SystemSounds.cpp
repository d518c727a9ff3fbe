/*
 * Finds which named sounds a sound theme has installed and plays one through libcanberra.
 * dataDirectories() lists the roots to search, the user's own first, in the form installedSounds()
 * takes. play() does not consult that search: it hands the event name to the process's shared
 * context, which finds the file itself.
 */
#include "platform/SystemSounds.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <canberra.h>

namespace tarnwick::platform {

namespace {

// The theme's subfolders: the ones its index names, else the usual one.
QStringList themeSubfolders(const QString &themeDir)
{
    QStringList folders;
    const QString index = themeDir + QStringLiteral("/index.theme");
    if (QFileInfo::exists(index)) {
        QSettings theme(index, QSettings::IniFormat);
        folders = theme.value(QStringLiteral("Sound Theme/Directories")).toStringList();
    }
    // Reached both when there is no index file and when the index names no folders.
    if (folders.isEmpty())
        folders.append(QStringLiteral("stereo"));
    return folders;
}

// One context for the process: opening it connects to the sound server, which takes time.
ca_context *soundContext()
{
    // Made on the first call, and by one thread only. A failure is kept as well: the null pointer
    // stays for the life of the process and play() then returns false each time.
    static ca_context *context = [] {
        ca_context *made = nullptr;
        if (ca_context_create(&made) != CA_SUCCESS)
            return static_cast<ca_context *>(nullptr);
        ca_context_change_props(made, CA_PROP_APPLICATION_NAME, "Tarnwick", CA_PROP_APPLICATION_ID,
                                TARNWICK_APP_ID, nullptr);
        return made;
    }();
    return context;
}

} // namespace

QStringList SystemSounds::dataDirectories()
{
    QStringList dirs;
    // An unset variable and an empty one both read as empty, so both take the default.
    QString home = qEnvironmentVariable("XDG_DATA_HOME");
    if (home.isEmpty())
        home = QDir::homePath() + QStringLiteral("/.local/share");
    dirs.append(home);
    QString system = qEnvironmentVariable("XDG_DATA_DIRS");
    if (system.isEmpty())
        system = QStringLiteral("/usr/local/share:/usr/share");
    // Skipping empty parts turns "/a::/b" into /a and /b; an empty entry would make the search
    // look in /sounds at the file system's root.
    for (const QString &dir : system.split(u':', Qt::SkipEmptyParts))
        dirs.append(dir);
    return dirs;
}

QStringList SystemSounds::installedSounds(const QStringList &candidates,
                                          const QStringList &dataDirs)
{
    // Keeps the order of the candidates and adds a name once however many files match it, though a
    // name listed twice is found twice.
    QStringList found;
    for (const QString &name : candidates) {
        bool present = false;
        for (const QString &dir : dataDirs) {
            const QString themeDir =
                dir + QStringLiteral("/sounds/") + QString::fromLatin1(themeName);
            for (const QString &folder : themeSubfolders(themeDir)) {
                for (const char *suffix : {".oga", ".ogg", ".wav"}) {
                    if (QFileInfo(themeDir + u'/' + folder + u'/' + name +
                                  QString::fromLatin1(suffix))
                            .isFile()) {
                        present = true;
                        // Leaves only the suffix loop; the checks of present below carry the exit
                        // through the folder and directory loops.
                        break;
                    }
                }
                if (present)
                    break;
            }
            if (present)
                break;
        }
        if (present)
            found.append(name);
    }
    return found;
}

bool SystemSounds::play(const QString &eventName)
{
    if (eventName.isEmpty())
        return false;
    ca_context *context = soundContext();
    if (!context)
        return false;
    // Held in a local so that the pointer from constData() stays valid through the call.
    const QByteArray id = eventName.toUtf8();
    // The trailing nullptr ends the list of properties. Success means the sound was accepted for
    // playing, not that it has finished.
    return ca_context_play(context, 0, CA_PROP_EVENT_ID, id.constData(), CA_PROP_EVENT_DESCRIPTION,
                           "Notification sound preview", nullptr) == CA_SUCCESS;
}

} // namespace tarnwick::platform
