#pragma once

#include <QWebEngineView>

namespace tarnwick {

// A web view that never takes a drop: a drag over it is welcomed (so the pointer does not
// flicker over the page), but the drop is refused before the page sees it, since the engine
// would navigate to a dropped file or link. Main thread.
class TWWebView final : public QWebEngineView {
    Q_OBJECT
public:
    explicit TWWebView(QWidget *parent = nullptr);

    bool eventFilter(QObject *watched, QEvent *event) override;

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void childEvent(QChildEvent *event) override;
};

} // namespace tarnwick
