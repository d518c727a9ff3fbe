#pragma once

#include "app/ExtraPane.h"

#include <QList>
#include <QPointer>
#include <QSslCertificate>

class QLabel;
class QSplitter;

namespace tarnwick {

class LinkOpener;
class ReadingListViewController;
class VantryKit;
class ViewController;

// The Vantry pane the sidebar shows for its Vantry item: a QSplitter with the reading list
// (child 0) and the web column (child 1). While the service's address is not set up (empty or
// not https) it shows only a text saying so and sends nothing. Made anew at every showing.
// Main thread.
class VantrySplitViewController final : public ExtraPane {
public:
    static QString notSetUpText();

    // Certificates in `trusted` are accepted by the web column besides the system's.
    VantrySplitViewController(VantryKit &kit, LinkOpener &links,
                              QList<QSslCertificate> trusted = {});
    ~VantrySplitViewController() override;

    // Null while the service is not set up.
    ReadingListViewController *readingList() const;
    ViewController *webColumn() const;
    QLabel *notSetUpLabel() const;

private:
    // Inside the view, which the pane owns; null while not set up, and once the main window
    // took the view with it when the application quits with the pane shown.
    QPointer<QSplitter> m_splitter;
    QPointer<ReadingListViewController> m_readingList;
    QPointer<ViewController> m_webColumn;
    QPointer<QLabel> m_notSetUp;
};

} // namespace tarnwick
