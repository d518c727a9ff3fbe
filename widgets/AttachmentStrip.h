#pragma once

#include <QList>
#include <QString>

class QWidget;

namespace tarnwick {

// One file of a strip: the name shown (and sorted by) and the stored file's URL text.
struct StripFile {
    QString name;
    QString fileUrl;
    friend bool operator==(const StripFile &, const StripFile &) = default;
};

// The attachment tile strip below the page as the reader drives it. This base is the
// stand-in: no widget, nothing shown. Main thread.
class AttachmentStrip {
public:
    virtual ~AttachmentStrip() = default;

    virtual QWidget *widget() { return nullptr; }
    // Hidden and emptied: every set-up starts so.
    virtual void hideAndEmpty() {}
    // Shown with these files, at most 100 tiles, opened by double click.
    virtual void showFiles(const QList<StripFile> &files) {}
    // Whether a tile has the keyboard focus (it keeps the space bar for its preview).
    virtual bool tileHasFocus() const { return false; }
};

} // namespace tarnwick
