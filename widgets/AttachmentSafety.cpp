/*
 * Judges by name, first bytes and detected type whether a file would run when opened, and whether
 * it really lies in a given folder. The two refusal functions return a translated reason, or
 * nullopt when the file may be opened. Both first make sure that the file exists; the one for
 * stored files then asks storedFile() for the real path before looksRunnable() judges it. Nothing
 * is kept between calls, so each answer reflects the disk at the time of the call.
 */
#include "widgets/AttachmentSafety.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

namespace tarnwick {

namespace {

// Extensions the desktop would run, install or interpret rather than show.
const QStringList &runnableSuffixes()
{
    // Entries must be lower case and without the dot: looksRunnable() lowers the file's name and
    // adds the dot itself. An entry with a capital letter would not match anything.
    static const QStringList suffixes = {
        QStringLiteral("desktop"),     QStringLiteral("sh"),         QStringLiteral("bash"),
        QStringLiteral("zsh"),         QStringLiteral("csh"),        QStringLiteral("ksh"),
        QStringLiteral("fish"),        QStringLiteral("run"),        QStringLiteral("bin"),
        QStringLiteral("appimage"),    QStringLiteral("deb"),        QStringLiteral("rpm"),
        QStringLiteral("snap"),        QStringLiteral("flatpakref"), QStringLiteral("flatpak"),
        QStringLiteral("exe"),         QStringLiteral("msi"),        QStringLiteral("com"),
        QStringLiteral("bat"),         QStringLiteral("cmd"),        QStringLiteral("scr"),
        QStringLiteral("pif"),         QStringLiteral("vbs"),        QStringLiteral("vbe"),
        QStringLiteral("js"),          QStringLiteral("jse"),        QStringLiteral("wsf"),
        QStringLiteral("ps1"),         QStringLiteral("jar"),        QStringLiteral("py"),
        QStringLiteral("pyc"),         QStringLiteral("pl"),         QStringLiteral("rb"),
        QStringLiteral("php"),         QStringLiteral("lnk"),        QStringLiteral("so"),
        QStringLiteral("ko"),          QStringLiteral("elf"),        QStringLiteral("apk"),
        QStringLiteral("dmg"),         QStringLiteral("pkg"),        QStringLiteral("app"),
        QStringLiteral("command"),     QStringLiteral("reg"),        QStringLiteral("hta"),
        QStringLiteral("cpl"),         QStringLiteral("msc"),        QStringLiteral("gadget"),
        QStringLiteral("application"), QStringLiteral("kdesktop"),   QStringLiteral("directory"),
    };
    return suffixes;
}

// Content types (or their parents) that run.
const QStringList &runnableTypes()
{
    static const QStringList types = {
        QStringLiteral("application/x-executable"),
        QStringLiteral("application/x-sharedlib"),
        QStringLiteral("application/x-pie-executable"),
        QStringLiteral("application/x-object"),
        QStringLiteral("application/x-desktop"),
        QStringLiteral("application/x-shellscript"),
        QStringLiteral("application/x-executable-script"),
        QStringLiteral("application/x-ms-dos-executable"),
        QStringLiteral("application/x-msdownload"),
        QStringLiteral("application/x-msi"),
        QStringLiteral("application/vnd.debian.binary-package"),
        QStringLiteral("application/x-rpm"),
        QStringLiteral("application/x-java-archive"),
        QStringLiteral("application/x-perl"),
        QStringLiteral("text/x-python"),
        QStringLiteral("text/x-python3"),
        QStringLiteral("application/x-ruby"),
        QStringLiteral("application/x-php"),
        QStringLiteral("application/javascript"),
        QStringLiteral("application/x-appimage"),
        QStringLiteral("application/vnd.appimage"),
        QStringLiteral("application/x-ms-shortcut"),
    };
    return types;
}

// inherits() is true for the type itself as well as for its descendants, so a more specific type
// is caught when one of its parents is listed.
bool isRunnableType(const QMimeType &type)
{
    for (const QString &name : runnableTypes()) {
        if (type.inherits(name))
            return true;
    }
    return false;
}

} // namespace

// One sign is enough: the name, the first bytes or the detected type. The name comes first because
// it needs no disk access, so a path with a listed ending is answered even if the file does not
// exist.
bool AttachmentSafety::looksRunnable(const QString &path)
{
    const QFileInfo info(path);
    const QString name = info.fileName().toLower();
    for (const QString &suffix : runnableSuffixes()) {
        // Compares the end of the whole name, with the dot: "invoice.pdf.exe" and "Setup.EXE"
        // match, while "run.txt" and a file named just "exe" do not.
        if (name.endsWith(u'.' + suffix))
            return true;
    }
    QFile file(path);
    // A file that cannot be read skips this test and is still judged by its type below.
    if (file.open(QIODevice::ReadOnly)) {
        // Four bytes cover the longest mark; a shorter file gives fewer and simply fails to match
        // the longer ones. The ELF mark is written as two literals because E is a hex digit and
        // would otherwise be read as part of the \x7f escape.
        const QByteArray head = file.read(4);
        // ELF, a "#!" interpreter line, a DOS/Windows program.
        if (head.startsWith("\x7f"
                            "ELF") ||
            head.startsWith("#!") || head.startsWith("MZ"))
            return true;
    }
    const QMimeDatabase types;
    // Asked twice because the two can disagree: the content gives away a program renamed to
    // "photo.png", the extension a script whose text looks like plain text.
    return isRunnableType(types.mimeTypeForFile(path, QMimeDatabase::MatchContent)) ||
           isRunnableType(types.mimeTypeForFile(path, QMimeDatabase::MatchExtension));
}

// Callers should go on with the returned path, not the one they passed in, since the check was
// made on the real one.
QString AttachmentSafety::storedFile(const QString &path, const QString &attachmentsFolder)
{
    const QFileInfo file(path);
    // Resolves links and ".." and is empty for a file that does not exist. The folder is resolved
    // in the same way, so a folder reached through a link still matches its files.
    const QString real = file.canonicalFilePath();
    const QString folder = QFileInfo(attachmentsFolder).canonicalFilePath();
    // The slash keeps out neighbours whose names begin alike: with the folder "/mail/att",
    // "/mail/att/a.pdf" is inside and "/mail/attic/a.pdf" is not. An empty folder path is refused
    // first, as otherwise any absolute path would start with "/".
    if (real.isEmpty() || !file.isFile() || folder.isEmpty() || !real.startsWith(folder + u'/'))
        return {};
    return real;
}

std::optional<QString> AttachmentSafety::refusalToOpen(const QString &path,
                                                       const QString &attachmentsFolder)
{
    const QFileInfo file(path);
    // Tested before storedFile(), whose empty answer does not tell a missing file from one outside
    // the folder; the user would get the wrong reason.
    if (file.canonicalFilePath().isEmpty() || !file.isFile())
        return QCoreApplication::translate("AttachmentSafety", "The file is not there any more.");
    const QString real = storedFile(path, attachmentsFolder);
    if (real.isEmpty())
        return QCoreApplication::translate("AttachmentSafety",
                                           "Only files stored with your mail can be opened here.");
    // Judges the file a link leads to: "photo.png" linked to "setup.sh" in the same folder is
    // refused for the name "setup.sh".
    if (looksRunnable(real))
        return QCoreApplication::translate(
            "AttachmentSafety",
            "This file may be a program, a script or an installer, which Tarnwick does not "
            "open. Save it if you want to look at it elsewhere.");
    return std::nullopt;
}

std::optional<QString> AttachmentSafety::refusalToOpenOwnFile(const QString &path)
{
    const QFileInfo file(path);
    const QString real = file.canonicalFilePath();
    if (real.isEmpty() || !file.isFile())
        return QCoreApplication::translate("AttachmentSafety", "The file is not there any more.");
    // Both names count, as a link and its target can have different endings: "notes.desktop"
    // linked to "notes.txt" is refused for the link's name, and a link "notes.txt" to "run.sh" for
    // its target's.
    if (looksRunnable(real) || looksRunnable(path))
        return QCoreApplication::translate(
            "AttachmentSafety",
            "This file may be a program, a script or an installer, which Tarnwick does not "
            "open.");
    return std::nullopt;
}

} // namespace tarnwick
