#pragma once

#include "widgets/TWProgressIndicator.h"

#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace tarnwick {

// The thread list's refresh button. A click shows a spinner in place of the title at once;
// unless a sync then shows it from outside (showProgressIndicator) within 1.5 s, the button
// returns to "Refresh" by itself. The list hides the spinner when its sync ends. Main thread.
class TWButton final : public QPushButton {
    Q_OBJECT
public:
    enum class ControlSize { Regular, Small, Mini };
    static constexpr int kClickSpinnerMilliseconds = 1500;

    explicit TWButton(const QString &title, QWidget *parent = nullptr);

    // What a click's spinner gives way to when no sync follows: "Refresh" unless the button
    // is titled otherwise (an icon glyph).
    void setIdleTitle(const QString &title) { m_idleTitle = title; }
    QString idleTitle() const { return m_idleTitle; }

    ControlSize controlSize() const { return m_controlSize; }
    void setControlSize(ControlSize size) { m_controlSize = size; }

    // A sync shows the spinner: it stays until hideProgressIndicatorWithTitle.
    void showProgressIndicator();
    bool isShowingProgressIndicator() const { return !m_spinner.isNull(); }
    // Removes every spinner and gives the button back, enabled, off and titled `title`.
    void hideProgressIndicatorWithTitle(const QString &title);

    TWProgressIndicator *spinner() const { return m_spinner; }
    bool externallyStartedIndicator() const { return m_externallyStartedIndicator; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void showSpinner();

    QString m_idleTitle = QStringLiteral("Refresh");
    ControlSize m_controlSize = ControlSize::Regular;
    QPointer<TWProgressIndicator> m_spinner;
    bool m_externallyStartedIndicator = false;
    bool m_tracking = false;
    QTimer m_clickTimer;
};

} // namespace tarnwick
