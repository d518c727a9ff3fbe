#pragma once

#include <QWidget>

namespace tarnwick {

// The welcome window shown on a first launch. A stand-in until the onboarding issue lands:
// one page of text and a button that closes it. Reports its closing however it is closed.
class OnboardingWindow final : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingWindow(QWidget *parent = nullptr);

Q_SIGNALS:
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;
};

} // namespace tarnwick
