#pragma once

#include <QString>

namespace tarnwick {

// Conversions between the three forms of a folder path. Generic: components joined by "/"
// ("." also separates), without namespace; what the application writes itself. Local: the
// account's namespace prefix and delimiter, readable text; what the store keeps and the user
// sees. Server: the local form with each component below the prefix in IMAP modified UTF-7.
// A "." or "/" that a server's name holds besides its delimiter is a character of that name:
// the local form shows it as a look-alike (U+2024, U+2215) that no conversion takes for a
// separator, and the server form has it back.
// Stateless; any thread. An empty delimiter means "/" unless a conversion says otherwise.
class FolderPathForms final {
public:
    // Folds "/" and "." into the delimiter and drops one trailing delimiter.
    static QString withSeparator(const QString &path, const QString &delimiter);
    static QString genericToLocal(const QString &path, const QString &prefix,
                                  const QString &delimiter);
    // An empty delimiter is taken to be "." when the path contains one, else "/".
    static QString localToGeneric(const QString &path, const QString &prefix,
                                  const QString &delimiter);
    static QString localToServer(const QString &path, const QString &prefix,
                                 const QString &delimiter);
    // Splits only at the delimiter. A server name outside the namespace comes back in local
    // form but undecoded.
    static QString serverToLocal(const QString &path, const QString &prefix,
                                 const QString &delimiter);
    // A pattern for the store's case- and diacritic-insensitive LIKE in which "?" stands for
    // any separator and "*" for the namespace around the path: "*INBOX?Tarnwick?SetAside*".
    static QString matchPattern(const QString &path);

    FolderPathForms() = delete;
};

} // namespace tarnwick
