#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::maillib {

// Reads the server's bytes beside libetpan's parser for the folder names of LIST and XLIST
// responses (RFC 3501 7.2.2), as the bytes they are: libetpan hands a name over as a C
// string, so a NUL in a literal name cut the name there. Literals of other responses are
// skipped unread.
// One per connection, used on its thread only; fed through the stream's log callback.
class ListedNames {
public:
    void feed(const char *data, std::size_t size);
    // Forgets the names: called right before each LIST.
    void reset() { m_names.clear(); }
    // A new stream: also forgets where in a response the last bytes stopped.
    void restart();

    // The name of each LIST response since reset(), in the order they came (libetpan keeps
    // that order); empty for a name that could not be read.
    const std::vector<QByteArray> &names() const { return m_names; }

private:
    void endLine();
    void readListLine();

    // Names longer than this (and lines longer than this) are not kept: no folder has one.
    static constexpr std::size_t kLongest = 64 * 1024;

    std::string m_line; // the line being read, its first kLongest bytes
    std::size_t m_lineLength = 0;
    std::string m_tail;       // its last bytes, where a literal's size stands
    bool m_continued = false; // the line goes on after a literal of the same response
    std::uint64_t m_literalLeft = 0;
    bool m_capturing = false; // the literal being read is a listed name
    QByteArray m_captured;
    bool m_captureTooLong = false;
    std::vector<QByteArray> m_names;
};

} // namespace tarnwick::maillib
