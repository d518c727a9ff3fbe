#pragma once

#include <QDateTime>
#include <QFrame>
#include <QPointer>
#include <QRect>

#include <functional>

class QLabel;
class QPushButton;

namespace tarnwick {

class Account;
class Folder;
class ReviewList;
class TarnwickService;

// The small window attached beside a point of another window that asks, picks or tells. Made
// with its type and settings, then shown; it closes when its work is done, when the user
// clicks elsewhere or presses Escape. Of its types only the confirmation (3) exists so far:
// the confirm button titled by the prompt, the detail line under it and "Cancel". Main thread.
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
    enum Edge { LeftEdge = 0, MinYEdge = 1, RightEdge = 2 };

    explicit TWPopoverView(QWidget *parent = nullptr);
    ~TWPopoverView() override;

    void setEmailService(TarnwickService *engine) { m_engine = engine; }
    void setPopoverType(int type) { m_type = type; }
    int popoverType() const { return m_type; }

    void setConfirmPrompt(const QString &prompt) { m_prompt = prompt; }
    void setConfirmDetail(const QString &detail) { m_detail = detail; }
    // Called once with true when the confirm button is pressed, before the popover closes.
    void setConfirmedCallback(std::function<void(bool)> callback)
    {
        m_confirmed = std::move(callback);
    }

    // ---- List picker (0): called with the chosen or newly made list, a record of the main
    // context.
    void setSelectedListCallback(std::function<void(ReviewList *)> callback)
    {
        m_selectedList = std::move(callback);
    }
    const std::function<void(ReviewList *)> &selectedListCallback() const { return m_selectedList; }

    // ---- Folder picker (1): the folders of `account` (main context); called with the chosen or
    // newly made folder.
    void setAccount(Account *account) { m_account = account; }
    Account *account() const { return m_account; }
    void setSelectedFolderCallback(std::function<void(Folder *)> callback)
    {
        m_selectedFolder = std::move(callback);
    }
    const std::function<void(Folder *)> &selectedFolderCallback() const { return m_selectedFolder; }

    // ---- Reminder date (2): the date first shown, the full calendar or the compact field, and
    // the call with the picked date.
    void setDefaultDate(const QDateTime &date) { m_defaultDate = date; }
    QDateTime defaultDate() const { return m_defaultDate; }
    void setShowCalendar(bool show) { m_showCalendar = show; }
    bool showCalendar() const { return m_showCalendar; }
    void setSelectedDateCallback(std::function<void(const QDateTime &)> callback)
    {
        m_selectedDate = std::move(callback);
    }
    const std::function<void(const QDateTime &)> &selectedDateCallback() const
    {
        return m_selectedDate;
    }

    // ---- Tips (4, 5): the title, and for the help tip the text under it.
    void setTooltipTitle(const QString &title) { m_tooltipTitle = title; }
    QString tooltipTitle() const { return m_tooltipTitle; }
    void setTooltipText(const QString &text) { m_tooltipText = text; }
    QString tooltipText() const { return m_tooltipText; }

    QString confirmPrompt() const { return m_prompt; }
    QString confirmDetail() const { return m_detail; }
    const std::function<void(bool)> &confirmedCallback() const { return m_confirmed; }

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

    QPushButton *confirmButton() const { return m_confirmButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }
    QLabel *detailLabel() const { return m_detailLabel; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void buildConfirmation();

    TarnwickService *m_engine = nullptr;
    int m_type = Confirmation;
    QString m_prompt;
    QString m_detail;
    std::function<void(bool)> m_confirmed;
    std::function<void(ReviewList *)> m_selectedList;
    Account *m_account = nullptr;
    std::function<void(Folder *)> m_selectedFolder;
    QDateTime m_defaultDate;
    bool m_showCalendar = false;
    std::function<void(const QDateTime &)> m_selectedDate;
    QString m_tooltipTitle;
    QString m_tooltipText;
    QRect m_anchorRect;
    QPointer<QWidget> m_anchorView;
    int m_preferredEdge = RightEdge;
    QPushButton *m_confirmButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QLabel *m_detailLabel = nullptr;
    bool m_counted = false;
};

} // namespace tarnwick
