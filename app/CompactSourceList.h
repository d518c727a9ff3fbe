#pragma once

#include "app/TWSourceListViewControllerDelegate.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>

#include <array>

class QTableWidget;
class QToolButton;
class QWidget;

namespace tarnwick {

class AppDelegate;
class CompactSourceListCellView;

// The compact sidebar: a column of fourteen fixed glyph rows that follows the full sidebar's
// selection (the selected glyph bright with a red glow, the others dimmed), opens places
// through the full sidebar, offers menus of folders and lists on two rows, and has a button
// that brings the full sidebar back. Made once with the main window, into its compact frame;
// the full sidebar tells it of every selection. Main thread.
class CompactSourceList final : public QObject, public TWSourceListViewControllerDelegate {
    Q_OBJECT
public:
    struct Row {
        char16_t glyph;
        int category;
        const char *title;
    };
    static constexpr int kSeparator = 12;
    static constexpr int kRowCount = 14;
    static constexpr int kRowHeight = 38;
    static constexpr double kDimmedAlpha = 0.5;
    static inline const QString kShadowColour = QStringLiteral("#a02121");
    static inline const QString kSeparatorImage = QStringLiteral("mac2separatorline");
    // In the order shown; the titles are the rows' tips.
    static constexpr std::array<Row, kRowCount> kCategories{{
        {0xF0E4, 21, "Nexil"},
        {0xF01C, 1, "Inbox"},
        {0xF0A2, 6, "Today"},
        {0xF090, 2, "Set Aside"},
        {0xF073, 17, "Reminders"},
        {0xF040, 18, "Drafts"},
        {0xF1EA, 22, "Vantry"},
        {0xF068, kSeparator, ""},
        {0xF00C, 3, "Complete"},
        {0xF1D8, 4, "Sent"},
        {0xF1F8, 5, "Trash"},
        {0xF068, kSeparator, ""},
        {0xF0CA, 19, "Lists"},
        {0xF07B, 10, "Folders"},
    }};

    explicit CompactSourceList(AppDelegate &hub, QObject *parent = nullptr);
    ~CompactSourceList() override;

    QWidget *view() const { return m_view; }
    QTableWidget *tableView() const { return m_tableView; }
    QToolButton *openCloseButton() const { return m_openCloseButton; }
    QColor mainTextColor() const { return m_mainTextColor; }
    // The cell of a glyph row; null for a separator.
    CompactSourceListCellView *cellAt(int row) const;
    // The separator's picture or, without it, its drawn line.
    QWidget *separatorAt(int row) const;
    // The table's selected row; -1 for none.
    int selectedRow() const;

    // A click on a row: a separator is refused, the menu rows only select, every other row
    // opens its place in the full sidebar.
    bool shouldSelectRow(int row);

    void selectionDidChange() override;
    void deselect() override;
    // Follows the full sidebar's selected category.
    void setSelectedRow();
    // The selected and the plain looks.
    void selectRow(int row);
    void deselectCurrentRow();
    void openCloseButtonPressed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildRows();
    void rowClicked(int row);

    AppDelegate &m_hub;
    QPointer<QWidget> m_view;
    QTableWidget *m_tableView = nullptr;
    QToolButton *m_openCloseButton = nullptr;
    QColor m_mainTextColor = Qt::white;
};

} // namespace tarnwick
