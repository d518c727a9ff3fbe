#pragma once

#include <QString>

namespace tarnwick {

// Stored attachment files under their attachments' own names, for the places that hand a
// file on to the desktop (a tile dragged out, a file opened with another application): a
// stored file's name starts with its part's id ("2-photo.png"), and the file handed on is
// what the receiver names its copy after. Each copy lies in a folder of its own under
// "<attachments>/.named/", named by a digest of the stored file's path and the name, so that
// two parts of one name stay apart and asking again gives the same path. A copy is a second
// link to the stored file where the file system allows one, else a copy of its bytes, and it
// is kept: whoever it was handed to may read it later. Any thread.
class AttachmentCopies final {
public:
    AttachmentCopies() = delete;

    // The path of a file with the bytes of `storedPath` named `fileNameFor(name, storedPath)`.
    // `storedPath` itself when it is not a file inside `attachmentsFolder`, is such a copy
    // already, or no copy could be made (the file then goes on under its stored name).
    static QString namedCopy(const QString &storedPath, const QString &name,
                             const QString &attachmentsFolder);

    // `name` as one safe path component; without a name, the stored file's name after its
    // part's id.
    static QString fileNameFor(const QString &name, const QString &storedPath);
};

} // namespace tarnwick
