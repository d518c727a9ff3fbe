#pragma once

#include <QColor>
#include <QSplitter>
#include <QString>

namespace tarnwick {

namespace platform {
class UserDefaults;
}

// A horizontal split of two panes whose divider stays within limits: between the sidebar and
// the rest of the main window (identifier "SourcesSplitView", divider 152 to 260, its sizes
// kept in the settings under "SourcesSplitView7") or between two message views (any other
// identifier, divider 320 to 500). The left pane keeps its width when the split is resized;
// the right one takes the change. A hidden divider is neither drawn nor dragged and keeps its
// one point of width, so that the panes beside it do not move. Main thread.
class ThreadsSplitView final : public QSplitter {
    Q_OBJECT
public:
    static inline const QString kSourcesIdentifier = QStringLiteral("SourcesSplitView");
    static inline const QString kSourcesAutosaveName = QStringLiteral("SourcesSplitView7");
    static constexpr int kDividerWidth = 1;

    explicit ThreadsSplitView(const QString &identifier, QWidget *parent = nullptr);

    QString identifier() const { return m_identifier; }
    bool isSourcesSplit() const { return m_identifier == kSourcesIdentifier; }

    // Once both panes are in: the limits and the first divider position, which for the
    // sources split is the kept one when `defaults` holds it (then changes are kept there
    // too). `defaults` is not owned and may be null.
    void awakeFromNib(platform::UserDefaults *defaults);

    bool hideDivider() const { return m_hideDivider; }
    void setHideDivider(bool hide);

    // The divider's limits and the position a proposed one is moved to.
    int minimumDividerPosition() const;
    int maximumDividerPosition() const;
    int constrainDividerPosition(int proposed) const;
    // Where the first divider stands: the left pane's width.
    int dividerPosition() const;
    void setDividerPosition(int position);
    // Lays the panes out again at the kept divider: panes hidden and shown again have lost
    // their widths, and Qt gives them back only at its next layout pass.
    void restorePaneWidths();

    static QColor dividerColor() { return QColor(0, 0, 0, 13); }

protected:
    QSplitterHandle *createHandle() override;
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void keepSizes();

    QString m_identifier;
    platform::UserDefaults *m_defaults = nullptr;
    bool m_hideDivider = false;
    // The left pane's width, which resizing keeps; 0 until a position was set.
    int m_leftWidth = 0;
};

} // namespace tarnwick
