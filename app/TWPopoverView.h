#pragma once

#include "platform/objectstore/ObjectID.h"

#include <QDateTime>
#include <QFrame>
#include <QMap>
#include <QPointer>
#include <QRect>
#include <QStringList>

#include <functional>

class QCalendarWidget;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace tarnwick {

class Account;
class Folder;
class ReviewList;
class TarnwickService;

// The small window beside a rectangle of another view through which the user finishes an
// organising action: picks or creates a list (0) or a folder (1), picks a reminder day (2),
// confirms a move (3), reads a button's help (4) or a compact row's name (5), or reaches the
// action-bar buttons that did not fit (6). The opener sets the type and its properties, then
// shows it; the content is rebuilt from them on every show. A commit calls the type's callback
// once and closes; "Cancel", Space in a confirmation, Escape or a click outside close without
// one. New lists and folders are made in the queued context and reach their callback as the
// main context's records, after the save. Main thread.
class TWPopoverView final : public QFrame {
    Q_OBJECT
public:
    enum Type {
        ListPicker = 0,
        FolderPicker,
        DatePicker,
        Confirmation,
        HelpTip,
        ShortTip,
        MoreActions
    };
    // The side of the rectangle the popover sits on.
    enum Edge { LeftEdge = 0, MinYEdge = 1, RightEdge = 2, MaxYEdge = 3 };

    // Makes the action-bar button for an identifier, acting for `actionBar` and closing
    // `popover` before it acts. The buttons belong to the thread list, which sits above the
    // shell: the opener hands the maker over.
    using HotKeyButtonMaker = std::function<QWidget *(const QString &identifier, QObject *actionBar,
                                                      TWPopoverView *popover, QWidget *parent)>;

    explicit TWPopoverView(QWidget *parent = nullptr);
    ~TWPopoverView() override;

    // ---- Set before showing
    void setPopoverType(int type) { m_type = type; }
    int popoverType() const { return m_type; }
    void setEmailService(TarnwickService *engine) { m_engine = engine; }
    TarnwickService *emailService() const { return m_engine; }
    // A record of the main context: the account whose folders are offered and receive a new one.
    void setAccount(Account *account);
    void setDefaultDate(const QDateTime &date) { m_defaultDate = date; }
    void setShowCalendar(bool show) { m_showCalendar = show; }
    bool showCalendar() const { return m_showCalendar; }
    void setConfirmPrompt(const QString &prompt) { m_prompt = prompt; }
    void setConfirmDetail(const QString &detail) { m_detail = detail; }
    void setTooltipTitle(const QString &title) { m_tooltipTitle = title; }
    void setTooltipText(const QString &text) { m_tooltipText = text; }
    void setHotKeyButtonIdentifiers(const QStringList &identifiers) { m_identifiers = identifiers; }
    void setActionBar(QObject *actionBar) { m_actionBar = actionBar; }
    void setHotKeyButtonMaker(HotKeyButtonMaker maker) { m_makeButton = std::move(maker); }

    // Each runs once, on the main thread, with a record of the main context.
    void setSelectedListCallback(std::function<void(ReviewList *)> callback)
    {
        m_selectedList = std::move(callback);
    }
    void setSelectedFolderCallback(std::function<void(Folder *)> callback)
    {
        m_selectedFolder = std::move(callback);
    }
    void setSelectedDateCallback(std::function<void(const QDateTime &)> callback)
    {
        m_selectedDate = std::move(callback);
    }
    // Called once with true when the confirm button is pressed, before the popover closes.
    void setConfirmedCallback(std::function<void(bool)> callback)
    {
        m_confirmed = std::move(callback);
    }

    // ---- What an opener set, as it stands
    const std::function<void(ReviewList *)> &selectedListCallback() const { return m_selectedList; }
    const std::function<void(Folder *)> &selectedFolderCallback() const { return m_selectedFolder; }
    const std::function<void(const QDateTime &)> &selectedDateCallback() const
    {
        return m_selectedDate;
    }
    const std::function<void(bool)> &confirmedCallback() const { return m_confirmed; }
    // The account's record in the main context; null when none is set or it is gone.
    Account *account() const { return accountInMain(); }
    QDateTime defaultDate() const { return m_defaultDate; }
    QString tooltipTitle() const { return m_tooltipTitle; }
    QString tooltipText() const { return m_tooltipText; }
    QString confirmPrompt() const { return m_prompt; }
    QString confirmDetail() const { return m_detail; }

    // Builds the content of its type and shows it beside `rect` (in `view`'s coordinates).
    void showRelativeToRect(const QRect &rect, QWidget *view, int edge);
    // Where the last showRelativeToRect() placed it.
    QRect anchorRect() const { return m_anchorRect; }
    QWidget *anchorView() const { return m_anchorView; }
    int preferredEdge() const { return m_preferredEdge; }
    bool isShown() const { return isVisible(); }
    // Whether any popover of the application that takes input is on screen now; tips are
    // only looked at and leave the keys where they go.
    static bool isAnyShown();

    // ---- Actions inside the popover
    void performSave();
    // The pull-down's choice: copied into the field as if typed, without type-ahead.
    void itemSelected(const QString &title);
    void toggleFullCalendar();
    void setButtonText();

    // ---- What the pickers offer
    // The list names or folder paths, sorted without regard to case; read once per popover.
    QStringList listNames();
    QStringList folderPaths();
    // Names whose capitalised form begins with the capitalised text, in sorted order.
    QStringList listNamesForTypedText(const QString &text);
    QStringList folderPathsForTypedText(const QString &text);
    // What the field's own completion offers: names beginning with the whole text, case kept.
    QStringList completions(const QString &text);
    // Whether a new list or folder may be made under this name; names the picker already
    // knows are always taken.
    static bool isAcceptableNewName(const QString &name, int type);
    // The picker's day at the default date's time, moved back 150 s and down to five minutes,
    // but never before the start of that day.
    static QDateTime snappedDate(const QDateTime &date);
    // Calendar days from `from`'s day to `to`'s day.
    static qint64 daysBetween(const QDateTime &from, const QDateTime &to);
    QDateTime pickedDate() const;

    // ---- The content, rebuilt at each show
    QWidget *view() const { return m_view; }
    QPushButton *saveButton() const { return m_saveButton; }
    QPushButton *confirmButton() const { return m_saveButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }
    QLabel *detailLabel() const { return m_infoLabel; }
    QLineEdit *textInputField() const { return m_textInputField; }
    QToolButton *popUpButton() const { return m_popUpButton; }
    QDateEdit *datePicker() const { return m_datePicker; }
    QCalendarWidget *calendar() const { return m_calendar; }
    QToolButton *calendarToggle() const { return m_calendarToggle; }
    QLabel *tooltipTitleField() const { return m_tooltipTitleField; }
    QLabel *tooltipTextField() const { return m_tooltipTextField; }
    QList<QWidget *> hotKeyButtons() const { return m_hotKeyButtons; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void setup();
    void buildPicker();
    void buildDatePicker();
    void buildConfirmation();
    void buildHelpTip();
    void buildShortTip();
    void buildMoreActions();
    void setContentSize(int width, int height);
    // Places a control by a frame whose origin is the content's bottom-left corner.
    void place(QWidget *control, int x, int y, int width, int height);
    void fieldEdited(const QString &text);
    void dateProposed(QDate day);
    void commitList(const QString &name);
    void commitFolder(const QString &path);
    void watchKeys(QWidget *control);
    Account *accountInMain() const;
    bool isPicker() const { return m_type == ListPicker || m_type == FolderPicker; }

    int m_type = Confirmation;
    TarnwickService *m_engine = nullptr;
    platform::ObjectID m_account{};
    QDateTime m_defaultDate;
    bool m_showCalendar = false;
    QString m_prompt;
    QString m_detail;
    QString m_tooltipTitle;
    QString m_tooltipText;
    QStringList m_identifiers;
    QPointer<QObject> m_actionBar;
    HotKeyButtonMaker m_makeButton;
    std::function<void(ReviewList *)> m_selectedList;
    std::function<void(Folder *)> m_selectedFolder;
    std::function<void(const QDateTime &)> m_selectedDate;
    std::function<void(bool)> m_confirmed;

    // Filled at first use, kept for the popover's life: name or generic path -> record id.
    std::optional<QMap<QString, platform::ObjectID>> m_listsByNames;
    std::optional<QMap<QString, platform::ObjectID>> m_foldersByPaths;
    bool m_userDeleted = false;
    bool m_typed = false;
    bool m_isAutoCompleting = false;
    // A new list or folder is on its way to the callback: a second commit waits for it.
    bool m_committing = false;
    QDateTime m_picked;

    QWidget *m_view = nullptr;
    QPushButton *m_saveButton = nullptr;
    QRect m_anchorRect;
    QPointer<QWidget> m_anchorView;
    int m_preferredEdge = RightEdge;
    QPushButton *m_cancelButton = nullptr;
    QLabel *m_infoLabel = nullptr;
    QLineEdit *m_textInputField = nullptr;
    QToolButton *m_popUpButton = nullptr;
    QDateEdit *m_datePicker = nullptr;
    QCalendarWidget *m_calendar = nullptr;
    QToolButton *m_calendarToggle = nullptr;
    QLabel *m_tooltipTitleField = nullptr;
    QLabel *m_tooltipTextField = nullptr;
    QList<QWidget *> m_hotKeyButtons;
    bool m_counted = false;
};

} // namespace tarnwick
