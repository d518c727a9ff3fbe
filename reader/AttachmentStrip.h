#pragma once

#include <QStringList>

class QWidget;

namespace tarnwick {

// The attachment tile strip below the page as the reader drives it. The strip comes with its
// own work; this base is its stand-in: no widget, nothing shown. Main thread.
class AttachmentStrip {
public:
    virtual ~AttachmentStrip() = default;

    virtual QWidget *widget() { return nullptr; }
    // Hidden and emptied: every set-up starts so.
    virtual void hideAndEmpty() {}
    // Shown with these files ("file://" URL texts), at most 100 tiles, opened by double click.
    virtual void showFiles(const QStringList &fileUrls) {}
    // Whether a tile has the keyboard focus (it keeps the space bar for its preview).
    virtual bool tileHasFocus() const { return false; }
};

} // namespace tarnwick
