#pragma once

#include <QWidget>

class QHBoxLayout;

namespace tarnwick {

// The recent-files strip of the Nexil pane: a QWidget laying the entries' views out in a row.
// Files dropped on it are shown the copy cursor and change nothing. Main thread.
class FileCollectionView final : public QWidget {
    Q_OBJECT
public:
    explicit FileCollectionView(QWidget *parent = nullptr);

    // Appends an entry's view; the strip does not own the entry.
    void addItemView(QWidget *view);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    QHBoxLayout *m_layout;
};

} // namespace tarnwick
