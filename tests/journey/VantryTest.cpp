// The Vantry item of the assembled application: without a server address it only says so;
// with the local https fixture as the server, a sign-in through the sheet lists the reading
// list and an entry opens in the web column.

#include "app/SidebarItem.h"
#include "app/SidebarOutlineModel.h"
#include "app/SourceListOutlineView.h"
#include "platform/Keychain.h"
#include "tests/journey/JourneyFixture.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/Wait.h"
#include "vantry/LoginViewController.h"
#include "vantry/ReadingListViewController.h"
#include "vantry/VantryKit.h"
#include "vantry/VantryPage.h"
#include "vantry/VantrySplitViewController.h"
#include "vantry/ViewController.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSslConfiguration>
#include <QStandardItemModel>
#include <QTest>
#include <QWebEngineScript>

namespace tarnwick::test {
namespace {

using namespace std::chrono_literals;

// Takes one running application through the item's two states: first without a server address,
// then with the address of a local https server that answers the sign-in, the list and the entry.
// Sidebar items are chosen by mouse clicks on the outline, and each result is awaited by polling,
// since the replies come through the event loop. The order matters: the certificate must be
// trusted and the address stored before the item is chosen again. The TLS default is shared by the
// whole process, so it is put back at the end.
const SidebarItem *placeItem(const SidebarItem *from, int category)
{
    // Depth first: a child is tested before its own children, and the first match wins. `from`
    // itself is not tested, so a group can be passed in directly.
    for (const auto &child : from->children) {
        if (child->kind == SidebarItem::Kind::Category && child->category == category)
            return child.get();
        if (const SidebarItem *found = placeItem(child.get(), category))
            return found;
    }
    return nullptr;
}

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

class VantryJourney : public JourneyTest {
protected:
    void choose(int category)
    {
        SidebarOutlineModel &model = *sidebar().model();
        const SidebarItem *item = nullptr;
        for (int group = 0; group < SidebarOutlineModel::GroupCount && !item; ++group)
            item = placeItem(model.group(SidebarOutlineModel::Group(group)), category);
        // Ends only this method, not the test that called it; the test then fails at its next wait
        // for the pane.
        ASSERT_TRUE(item) << "no sidebar item for category " << category;
        QTreeView &outline = *sidebar().outlineView();
        const QModelIndex index = model.indexOf(item);
        // The click needs a point inside the viewport, and an item scrolled out of sight has its
        // rectangle outside it.
        outline.scrollTo(index);
        QTest::mouseClick(outline.viewport(), Qt::LeftButton, {},
                          outline.visualRect(index).center());
    }
    VantrySplitViewController *pane() const
    {
        // Null while the sidebar has no such controller, so callers poll it and ask again after
        // each choice.
        return dynamic_cast<VantrySplitViewController *>(sidebar().vantryViewController());
    }
};

TEST_F(VantryJourney, TheVantryItemSaysItIsNotSetUpThenSignsInAndOpensAnEntry)
{
    HttpsTestServer server;
    ASSERT_TRUE(server.ok());
    setPhase("Vantry not set up");
    choose(22);
    ASSERT_TRUE(waitUntil([&] { return pane() && pane()->notSetUpLabel(); }));
    EXPECT_TRUE(pane()->notSetUpLabel()->isVisible());
    EXPECT_EQ(pane()->notSetUpLabel()->text(), VantrySplitViewController::notSetUpText());
    expectStillUp("Vantry not set up");

    setPhase("Vantry signed in");
    // The fixture's certificate is trusted for this journey only.
    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    // A copy with one more authority, so `before` stays as it was for the restore. The default is
    // taken up by connections made after it is set, hence before the item is chosen again.
    QSslConfiguration trusting = before;
    trusting.addCaCertificate(server.certificate());
    QSslConfiguration::setDefaultConfiguration(trusting);
    const QString address = QStringLiteral("journey@vantry.test");
    // Answers by path alone, so whatever is typed into the sheet is accepted and gets the token.
    server.setHandler([&](const HttpsTestServer::Request &request) {
        const QString path = request.url.path();
        if (path == "/api/v1/login")
            return HttpsTestServer::Response{200, json({{"token", "t"}}), false,
                                             "application/json"};
        // The list is an array of groups, each with its own emails. One group with one email gives
        // the single row awaited below, and its id "e1" returns in the path of the entry request.
        if (path == "/api/v1/readinglist") {
            const QJsonArray emails{QJsonObject{{"_id", "e1"}, {"subject", "Read me"}}};
            return HttpsTestServer::Response{
                200, json({{"readingList", QJsonArray{QJsonObject{{"emails", emails}}}}}), false,
                "application/json"};
        }
        if (path == "/api/v1/readinglist/e1")
            return HttpsTestServer::Response{200,
                                             json({{"htmlContent", "<p id=entry>The entry</p>"}}),
                                             false, "application/json"};
        return HttpsTestServer::Response{404, "none", false, "text/plain"};
    });
    defaults().setValue(VantryKit::baseUrlKey, server.url().toString());
    // Leaving for another place and coming back shows the item anew, now with an address stored.
    choose(1);
    choose(22);
    ASSERT_TRUE(waitUntil([&] { return pane() && pane()->readingList(); }));
    ReadingListViewController &list = *pane()->readingList();
    ASSERT_TRUE(waitUntil([&] { return list.loginButton()->isVisible(); }));
    QTest::mouseClick(list.loginButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return list.loginSheet() && list.loginSheet()->isVisible(); }));
    LoginViewController *sheet = list.loginSheet();
    sheet->email()->setText(address);
    sheet->password()->setText("pw");
    QTest::mouseClick(sheet->loginButton(), Qt::LeftButton);
    // One row means that both the sign-in and the list request were answered.
    ASSERT_TRUE(waitUntil([&] { return list.arrayController()->rowCount() == 1; }, 20s));
    EXPECT_EQ(list.loginButton()->text(), "Log out");
    // Making the row current stands in for a click on it and opens the entry.
    list.tableView()->setCurrentIndex(list.arrayController()->index(0, 0));
    // The page runs no script of its own: ask in the application's world.
    auto shown = [&] {
        // The script's answer comes by callback, so an inner wait turns the event loop until it is
        // there. "no" makes this false, and the outer wait asks again with a fresh value until the
        // entry has loaded.
        std::optional<QVariant> value;
        pane()->webColumn()->page()->runJavaScript(
            "document.getElementById('entry') ? 'yes' : 'no'", QWebEngineScript::ApplicationWorld,
            [&](const QVariant &v) { value = v; });
        return waitUntil([&] { return value.has_value(); }) && value->toString() == "yes";
    };
    ASSERT_TRUE(waitUntil(shown, 20s));
    expectStillUp("Vantry signed in");

    // Leaves the item before the trust it relied on is withdrawn.
    choose(1);
    QSslConfiguration::setDefaultConfiguration(before);
    // Clears any password kept under the test's address, so that it does not outlast the journey.
    platform::Keychain::shared().deletePassword(VantryKit::VKUniqueDomain, address);
}

} // namespace
} // namespace tarnwick::test
