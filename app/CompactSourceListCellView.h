#pragma once

#include "platform/objectstore/ObjectID.h"

#include <QHash>
#include <QMap>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QLabel;
class QMenu;
class QMouseEvent;

namespace tarnwick {

class AppDelegate;
class TWPopoverView;

// One glyph row of the compact sidebar. A press closes its tip, pops up the row's menu (the
// user folders of every account on the Folders row, the visible lists on the Lists row)
// modally at the click, and then lets the compact sidebar select the row. A chosen folder or
// list is selected in the full sidebar; one that has gone meanwhile changes nothing. Resting
// on the row shows its title as a short tip. Main thread.
class CompactSourceListCellView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFolders = 10;
    static constexpr int kLists = 19;

    explicit CompactSourceListCellView(AppDelegate *hub, QWidget *parent = nullptr);
    ~CompactSourceListCellView() override;

    // The glyph's label.
    QLabel *textField() const { return m_textField; }
    QString toolTipText() const { return m_toolTipText; }
    void setToolTipText(const QString &text) { m_toolTipText = text; }
    std::optional<int> categoryType() const { return m_categoryType; }
    void setCategoryType(int category) { m_categoryType = category; }
    TWPopoverView *popoverVC() const { return m_popoverVC; }
    bool doNotShowPopover() const { return m_doNotShowPopover; }

    // Runs after a press was handled here (and its menu closed): the table's own click.
    void setClicked(std::function<void()> clicked) { m_clicked = std::move(clicked); }

    // The row's menu, titled "Contextual menu"; null when the row has no items to offer.
    std::unique_ptr<QMenu> buildMenu();
    // Builds the menu and shows it at the event's place until it closes.
    void popUpMenu(QMouseEvent *event);
    void didSelectFolder(QAction *item);
    void didSelectList(QAction *item);
    // The tip with the row's title, unless one is open, the row has no title or the pointer
    // left or clicked since it came in.
    void showPopover();
    void closePopover();

    // Visible lists by name; of two with one name one stays.
    QMap<QString, platform::ObjectID> listsByName() const;

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    bool event(QEvent *event) override;

private:
    void addFolderItems(QMenu &menu, platform::ObjectID account);

    AppDelegate *m_hub;
    QLabel *m_textField;
    QString m_toolTipText;
    std::optional<int> m_categoryType;
    QPointer<TWPopoverView> m_popoverVC;
    bool m_doNotShowPopover = false;
    // The folder items of the menu built last, each to its folder record.
    QHash<const QAction *, platform::ObjectID> m_folderPathDictionary;
    std::function<void()> m_clicked;
};

} // namespace tarnwick
