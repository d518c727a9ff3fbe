#pragma once

#include <QFrame>
#include <QPointer>
#include <QRect>

#include <functional>

class QLabel;
class QPushButton;

namespace tarnwick {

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

    // Builds the content of its type and shows it beside `rect` (in `view`'s coordinates).
    void showRelativeToRect(const QRect &rect, QWidget *view, int edge);
    bool isShown() const { return isVisible(); }
    // Whether any popover of the application is on screen now.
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
    QPushButton *m_confirmButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QLabel *m_detailLabel = nullptr;
    bool m_counted = false;
};

} // namespace tarnwick
