#pragma once

#include <QWidget>

namespace tarnwick {

class TWProgressIndicator;

// The thread list's loading overlay: a 32-point spinner, spinning from the start, centred in
// the frame the overlay is made with. Its owner places it and hides it. Main thread.
class OverlayView final : public QWidget {
    Q_OBJECT
public:
    explicit OverlayView(const QRect &frame, QWidget *parent = nullptr);

    TWProgressIndicator *progressIndicator() const { return m_progressIndicator; }

private:
    TWProgressIndicator *m_progressIndicator;
};

} // namespace tarnwick
