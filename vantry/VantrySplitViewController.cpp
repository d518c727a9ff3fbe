/*
 * Builds the pane once, in the constructor, in one of two forms: a centred text when the kit has
 * no base URL, or a splitter with the reading list and the web column. The list is given the web
 * column and then started, so entries can be shown from its first step on. The accessors return
 * null for the parts of the form that was not built.
 */
#include "vantry/VantrySplitViewController.h"

#include "vantry/ReadingListViewController.h"
#include "vantry/VantryKit.h"
#include "vantry/ViewController.h"

#include <QLabel>
#include <QSplitter>
#include <QVBoxLayout>

namespace tarnwick {

QString VantrySplitViewController::notSetUpText()
{
    return QStringLiteral("Vantry is not set up. Enter your Vantry server's https address under "
                          "\"vantryBaseURL\".");
}

VantrySplitViewController::VantrySplitViewController(VantryKit &kit, LinkOpener &links,
                                                     QList<QSslCertificate> trusted)
{
    auto *layout = new QVBoxLayout(view());
    layout->setContentsMargins(0, 0, 0, 0);
    const std::optional<QUrl> service = kit.baseUrl();
    if (!service) {
        m_notSetUp = new QLabel(notSetUpText(), view());
        m_notSetUp->setTextFormat(Qt::PlainText);
        m_notSetUp->setWordWrap(true);
        m_notSetUp->setAlignment(Qt::AlignCenter);
        m_notSetUp->setMargin(24);
        layout->addWidget(m_notSetUp);
        // The list and the column stay null here, and nothing that could send a request is made.
        return;
    }
    m_splitter = new QSplitter(Qt::Horizontal, view());
    m_splitter->setChildrenCollapsible(false);
    m_readingList = new ReadingListViewController(kit, links);
    m_webColumn = new ViewController(*service, links, std::move(trusted));
    m_splitter->addWidget(m_readingList);
    m_splitter->addWidget(m_webColumn);
    // Extra width goes to the web column when the pane grows; the list keeps its own.
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({300, 700});
    m_readingList->setMinimumWidth(220);
    layout->addWidget(m_splitter);
    // Must come before viewDidLoad(), so that the list already has its column when it starts.
    m_readingList->setWebColumn(m_webColumn);
    m_readingList->viewDidLoad();
}

VantrySplitViewController::~VantrySplitViewController()
{
    // The web column's page goes before its profile, inside the column's own destructor, while
    // the rest of the view still exists.
    delete m_webColumn;
    // Both pointers are QPointers: if the view has already taken the widgets with it they are
    // null, and deleting null does nothing.
    delete m_readingList;
}

ReadingListViewController *VantrySplitViewController::readingList() const
{
    return m_readingList;
}

ViewController *VantrySplitViewController::webColumn() const
{
    return m_webColumn;
}

QLabel *VantrySplitViewController::notSetUpLabel() const
{
    return m_notSetUp;
}

} // namespace tarnwick
