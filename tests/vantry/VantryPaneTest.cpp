// The Vantry pane with its real widgets on the virtual display, against the local https
// fixture standing in for the service.

#include "tests/vantry/VantryFixture.h"
#include "vantry/LoginViewController.h"
#include "vantry/MessageInfoViewController.h"
#include "vantry/ReadingListViewController.h"
#include "vantry/VantryItemServer.h"
#include "vantry/VantryPage.h"
#include "vantry/VantrySplitViewController.h"
#include "vantry/ViewController.h"
#include "widgets/LinkOpener.h"

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTest>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <functional>

namespace tarnwick::test {
namespace {

// The web engine takes schemes only before the application object exists: this runs while the
// test executable starts.
const bool itemSchemeReady = [] {
    VantryItemServer::registerScheme();
    return true;
}();

// Stands in for the opener that would hand a link to the system and keeps the addresses in order,
// so a test can compare what left the pane and how often.
class RecordingLinkOpener final : public LinkOpener {
public:
    void openUrl(const QUrl &url) override { opened.append(url); }
    QList<QUrl> opened;
};

// Adds a visible window, a recording link opener and the pane itself to the client and server of
// the base fixture. The pane is not made in setup: a test first prepares settings and replies and
// then calls `makePane`, because a new pane acts on them at once.
class VantryPaneTest : public VantryFixture {
protected:
    void SetUp() override
    {
        VantryFixture::SetUp();
        // GTEST_SKIP in the base setup returns from that function alone, so without this check the
        // rest would run without a usable server.
        if (IsSkipped())
            return;
        host.resize(1000, 700);
        // A child widget counts as visible only while its window is shown, and many tests check
        // `isVisible`.
        host.show();
        blankState = {200, "<html><body>Nothing chosen</body></html>", false, "text/html"};
        // The server takes one handler, so this replaces the one the base fixture set. The two
        // extra pages are matched first and every other path goes on to the copy kept in
        // `previous`.
        server.setHandler([this, previous = handlerOf()](const HttpsTestServer::Request &r) {
            if (r.url.path() == "/vantry/appBlankState")
                return blankState;
            if (r.url.path() == "/api/v1/other")
                return HttpsTestServer::Response{200, "<p>other</p>", false, "text/html"};
            return previous(r);
        });
    }

    // The fixture's handler, kept so that this one can add pages in front of it.
    HttpsTestServer::Handler handlerOf()
    {
        // Repeats the routing of the base fixture and reads the same members on each request. A
        // path added there has to be added here too, or the pane tests will get a 404 for it.
        return [this](const HttpsTestServer::Request &request) {
            const QString path = request.url.path();
            if (path == "/api/v1/login")
                return loginAnswer;
            if (path == "/api/v1/readinglist")
                return pages.value(QUrlQuery(request.url).queryItemValue("page").toLongLong(),
                                   HttpsTestServer::Response{200, "{}", false, "application/json"});
            if (path.startsWith("/api/v1/readinglist/"))
                return itemAnswer;
            return HttpsTestServer::Response{404, "not found", false, "text/plain"};
        };
    }

    void makePane()
    {
        // The old pane goes before the new one is built, so two panes never share the client and
        // the window.
        pane.reset();
        // The certificate is passed to the pane as well; the one given to `rest` covers just the
        // requests made through that manager.
        pane =
            std::make_unique<VantrySplitViewController>(*kit, links, QList{server.certificate()});
        pane->view()->setParent(&host);
        pane->view()->setGeometry(0, 0, host.width(), host.height());
        // setParent hides a widget, so the view has to be shown again after moving into the
        // window.
        pane->view()->show();
    }
    // Valid only for a pane with a working address whose view still exists; otherwise
    // `readingList` is null, as the tests below check.
    ReadingListViewController &list() { return *pane->readingList(); }
    int rows() { return list().arrayController()->rowCount(); }

    // Signs in through the sheet the login button opens.
    LoginViewController *signInThroughSheet(const QString &token = "tok")
    {
        list().loginButton()->click();
        LoginViewController *sheet = list().loginSheet();
        // An ASSERT needs a function returning void, so the null case is recorded here and then
        // left by hand below.
        EXPECT_TRUE(sheet && sheet->isVisible());
        if (!sheet)
            return nullptr;
        // Set before the sheet is submitted, because the click sends the request.
        loginAnswer = answer(QJsonObject{{"token", token}});
        sheet->email()->setText(address);
        sheet->password()->setText("pw");
        sheet->loginButton()->click();
        // Returned without waiting for the answer; callers wait until the rows appear.
        return sheet;
    }

    QVariant evaluate(const QString &script)
    {
        // The script's result arrives later through a callback. The application world shares the
        // page's document but not the page's own script variables. If no result comes, the check
        // fails and an invalid value is returned.
        std::optional<QVariant> result;
        pane->webColumn()->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld,
                                                 [&](const QVariant &value) { result = value; });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
        return result.value_or(QVariant());
    }

    QWidget host;
    RecordingLinkOpener links;
    std::unique_ptr<VantrySplitViewController> pane;
    HttpsTestServer::Response blankState;

    void TearDown() override
    {
        // The pane refers to the client, so it has to go before the base teardown destroys that
        // client.
        pane.reset();
        VantryFixture::TearDown();
    }
};

TEST_F(VantryPaneTest, WithoutAnHttpsAddressThePaneOnlySaysSoAndSendsNothing)
{
    // With credentials stored, the silence below cannot be explained by having nothing to sign in
    // with.
    kit->setEmail(address);
    kit->setPassword("pw");
    for (const QString &setting :
         {QString(), server.url().toString().replace("https:", "http:"), QString("ftp://x")}) {
        SCOPED_TRACE(setting.toStdString());
        defaults->setValue(VantryKit::baseUrlKey, setting);
        // A new pane is made for each setting, so each one is judged from the start.
        makePane();
        ASSERT_TRUE(pane->notSetUpLabel());
        EXPECT_EQ(pane->notSetUpLabel()->text(),
                  "Vantry is not set up. Enter your Vantry server's https address under "
                  "\"vantryBaseURL\".");
        EXPECT_TRUE(pane->notSetUpLabel()->isVisible());
        EXPECT_EQ(pane->readingList(), nullptr);
    }
    // Gives a request that was started in the background time to reach the server before the count
    // is checked.
    waitUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(server.totalRequests(), 0);
}

TEST_F(VantryPaneTest, APaneWhoseWindowWentFirstEndsQuietly)
{
    makePane();
    ASSERT_TRUE(pane->readingList() && pane->webColumn());
    // Quitting with the pane shown: the main window holds the pane's view and goes before the
    // sidebar that owns the pane.
    auto window = std::make_unique<QWidget>();
    // From here the window owns the view, and deleting the window deletes the view with it.
    pane->view()->setParent(window.get());
    window.reset();
    // The pane has to notice that its widgets are gone. An accessor returning the old address here
    // would point at freed memory.
    EXPECT_EQ(pane->view(), nullptr);
    EXPECT_EQ(pane->readingList(), nullptr);
    EXPECT_EQ(pane->webColumn(), nullptr);
    // Destroying the pane now must not delete the view a second time.
    pane.reset();
}

TEST_F(VantryPaneTest, SignInThroughTheSheetShowsTheListAndTheSignedInLook)
{
    makePane();
    // Nothing stored: signed out at once, no request, no message.
    EXPECT_EQ(list().loginButton()->text(), "Login to Vantry");
    EXPECT_TRUE(list().aboutContainerView()->isVisible());
    EXPECT_FALSE(list().tableView()->isVisible());
    EXPECT_FALSE(list().refreshButton()->isVisible());
    EXPECT_FALSE(list().registerOrAccountButton()->isVisible());
    EXPECT_EQ(list().loginSheet(), nullptr);
    // The pane does reach the server for its blank page, so the zero sign-ins below are not due to
    // a dead connection.
    ASSERT_TRUE(waitUntil([&] { return server.requests("/vantry/appBlankState") == 1; }));
    EXPECT_EQ(server.requests("/api/v1/login"), 0);

    list().loginButton()->click();
    // A guarded pointer, since the sheet may be deleted once it closes; the check after sign-in
    // accepts a sheet that is gone or merely hidden.
    QPointer<LoginViewController> sheet = list().loginSheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->password()->echoMode(), QLineEdit::Password);
    sheet->email()->setText(address);
    sheet->password()->setText("wrong");
    // A message without a token is a refusal. The markup in it has to appear literally, which is
    // why the label's format is checked as well as its text.
    loginAnswer = answer(QJsonObject{{"message", "Bad <b>password</b>"}});
    sheet->loginButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !sheet->textLabel()->text().isEmpty(); }));
    EXPECT_EQ(sheet->textLabel()->text(), "Bad <b>password</b>");
    EXPECT_EQ(sheet->textLabel()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(sheet->isVisible());
    // Stored even though the service refused them.
    EXPECT_EQ(kit->email(), address) << "typed credentials are stored at once";

    // Set before signing in, because a successful sign-in loads page 0 without a further click.
    pages[0] = answer(page({{item("a"), item("b")}, {item("c")}}));
    sheet->password()->setText("pw");
    loginAnswer = answer(QJsonObject{{"token", "t"}});
    sheet->loginButton()->click();
    // Two groups of two items and one arrive as three rows.
    ASSERT_TRUE(waitUntil([&] { return rows() == 3; }));
    EXPECT_TRUE(waitUntil([&] { return !sheet || !sheet->isVisible(); }));
    EXPECT_EQ(ids(list().items()), QStringList({"a", "b", "c"}));
    EXPECT_EQ(list().loginButton()->text(), "Log out");
    EXPECT_TRUE(list().tableView()->isVisible());
    EXPECT_TRUE(list().refreshButton()->isVisible());
    EXPECT_TRUE(list().registerOrAccountButton()->isVisible());
    EXPECT_FALSE(list().aboutContainerView()->isVisible());

    // The looks the pane fixes: 60-point rows and a grey of white level 0.91 behind them.
    QListView *table = list().tableView();
    EXPECT_EQ(table->visualRect(list().arrayController()->index(0, 0)).height(), 60);
    const QImage shot = list().grab().toImage();
    // 0.91 of 255 is 232.05, so each colour channel is 232. The pixel is taken from the middle of
    // the second row from the top edge, above the text.
    EXPECT_EQ(QColor(shot.pixel(list().width() / 2, 2)), QColor(232, 232, 232));

    list().registerOrAccountButton()->click();
    // Signed in, this button leads to the service's home page, and it does so through the opener
    // and not inside the pane.
    EXPECT_EQ(links.opened, QList<QUrl>{kit->siteUrl("/home").value()});
}

TEST_F(VantryPaneTest, ScrollingPastTheEndAsksForTheNextPageOnceWhileItLoads)
{
    QJsonArray many;
    // Thirty rows of 60 points need 1800, far more than the 700-high window, so the list has to
    // scroll.
    for (int i = 0; i < 30; ++i)
        many.append(QJsonObject{{"_id", QString::number(i)}, {"subject", QString("S%1").arg(i)}});
    pages[0] = answer(page({many}));
    // Half a second is long enough for all the scrolling below to happen while page 1 is still
    // loading.
    pages[1] = answer(page({{item("next")}}), 200, 500);
    makePane();
    signInThroughSheet();
    ASSERT_TRUE(waitUntil([&] { return rows() == 30; }));
    QScrollBar *bar = list().tableView()->verticalScrollBar();
    // The view sets its scroll range when it next lays its rows out, not when they arrive.
    ASSERT_TRUE(waitUntil([&] { return bar->maximum() > 0; })) << "the 30 rows never overflowed";
    // Setting a scroll bar to the value it already has signals nothing, so each round steps back
    // by one to reach the end anew, five times in all.
    for (int i = 0; i < 5; ++i) {
        bar->setValue(bar->maximum() - 1);
        bar->setValue(bar->maximum());
    }
    ASSERT_TRUE(waitUntil([&] { return rows() == 31; }));
    // The server counts by path, which is the same for each page, so requests for page 1 have to
    // be told apart by their query.
    int pageOnes = 0;
    for (const auto &request : server.requestsReceived())
        if (request.url.path() == "/api/v1/readinglist" &&
            QUrlQuery(request.url).queryItemValue("page") == "1")
            ++pageOnes;
    EXPECT_EQ(pageOnes, 1);
}

TEST_F(VantryPaneTest, LogOutEmptiesTheListAndARefreshDuringASlowPageShowsPageZeroOnly)
{
    pages[0] = answer(page({{item("a")}}));
    makePane();
    signInThroughSheet();
    ASSERT_TRUE(waitUntil([&] { return rows() == 1; }));

    // A refresh while a slow page is under way: only the new page 0 remains.
    QJsonArray many;
    for (int i = 0; i < 30; ++i)
        many.append(item(QString::number(i)));
    pages[1] = answer(page({{item("late")}}), 200, 500);
    // Called on the client directly, so the slow page starts without any scrolling.
    kit->loadMoreInReadingList([](const auto &, const Status &) {});
    ASSERT_TRUE(kit->isLoadingMore());
    pages[0] = answer(page({{item("fresh")}}));
    list().refreshButton()->click();
    // There was one row before the refresh too, so the row count alone would pass at once; the id
    // shows that the list was replaced.
    ASSERT_TRUE(waitUntil([&] { return rows() == 1 && ids(list().items()).first() == "fresh"; }));
    // 800 ms outlasts the 500 ms delay of the abandoned page, so `late` would have been added by
    // now.
    waitUntil([] { return false; }, std::chrono::milliseconds(800));
    EXPECT_EQ(ids(list().items()), QStringList({"fresh"}));

    // Signed in, the same button logs out, then offers the sheet again straight away.
    list().loginButton()->click();
    QPointer<LoginViewController> sheet = list().loginSheet();
    ASSERT_TRUE(sheet && sheet->isVisible());
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(list().loginButton()->text(), "Login to Vantry");
    EXPECT_FALSE(kit->isLoggedIn());
    // Cancelling the sheet does not bring the earlier session back.
    sheet->cancelButton()->click();
    EXPECT_TRUE(waitUntil([&] { return !sheet || !sheet->isVisible(); }));
    EXPECT_FALSE(kit->isLoggedIn());
    EXPECT_FALSE(list().tableView()->isVisible());
}

TEST_F(VantryPaneTest, AnEntryShowsWithoutScriptAndLinksLeaveThroughTheOpener)
{
    // The path lies under the same /api/v1 as the service but the host differs, so a check of the
    // path alone would wrongly keep this link inside the view.
    const QString otherHost = QStringLiteral("https://elsewhere.test/api/v1/x");
    itemAnswer = answer(
        QJsonObject{{"htmlContent",
                     QString("<html><head><title>entry</title></head><body><p id=t>Hello entry</p>"
                             "<script>document.title = 'script ran';</script>"
                             "<a id=off href='https://off.site.test/page'>off</a>"
                             "<a id=api href='%1'>api elsewhere</a>"
                             "<a id=mail href='mailto:ann@x.test'>mail</a>"
                             "<a id=js href='javascript:void(0)'>js</a>"
                             "<a id=blank target=_blank href='https://new.window.test/'>new</a>"
                             "<a id=inside href='/api/v1/other'>inside</a></body></html>")
                         .arg(otherHost)}});
    pages[0] = answer(page({{QJsonObject{{"_id", "e1"}, {"subject", "Entry"}}}}));
    makePane();
    signInThroughSheet();
    ASSERT_TRUE(waitUntil([&] { return rows() == 1; }));
    // Choosing a row is what makes the pane load its entry.
    list().tableView()->setCurrentIndex(list().arrayController()->index(0, 0));
    ASSERT_TRUE(waitUntil([&] {
        return evaluate("document.getElementById('t') ? 'yes' : 'no'").toString() == "yes";
    }));
    // The entry's own script would have changed the title to `script ran`.
    EXPECT_EQ(evaluate("document.title").toString(), "entry");

    // A person's click on the link, where the page shows it. The view takes input through the
    // widget its page draws in, made a while after the page loads on a busy machine: a click
    // sent to the view before it exists is lost.
    QWebEngineView *view = pane->webColumn()->webView();
    ASSERT_TRUE(waitUntil([&] { return view->focusProxy() != nullptr; }));
    auto click = [&](const char *id) {
        // Takes the centre of the link as the page reports it. The numbers are used directly as a
        // position in the widget, which fits while the page is neither zoomed nor scrolled out of
        // reach.
        const QVariantList point =
            evaluate(QString("(function () { var r = document.getElementById('%1')"
                             ".getBoundingClientRect(); return [r.left + r.width / 2,"
                             " r.top + r.height / 2]; })()")
                         .arg(id))
                .toList();
        // Inside a lambda this leaves just the lambda, so the test goes on and the missing link is
        // recorded under its id.
        ASSERT_EQ(point.size(), 2) << id;
        QWidget *target = view->focusProxy() ? view->focusProxy() : view;
        QTest::mouseClick(target, Qt::LeftButton, {},
                          QPoint(int(point[0].toDouble()), int(point[1].toDouble())));
        QTest::qWait(150);
    };
    // On a loaded machine the engine now and then drops a synthesized click that arrives while
    // it is still settling the page's input, so a link whose click has shown nothing after a
    // while is clicked again, three times at most. A link that never leaves still fails, and
    // a click counted twice shows in the list compared below.
    auto clickUntil = [&](const char *id, const std::function<bool()> &done) {
        // Up to three clicks with four seconds each, so a link that does nothing fails after about
        // twelve seconds.
        for (int attempt = 0; attempt < 3; ++attempt) {
            click(id);
            if (waitUntil(done, std::chrono::milliseconds(4000)))
                return true;
        }
        return false;
    };
    auto clickUntilItLeaves = [&](const char *id) {
        // The opener's list grows from link to link, so success means one more entry than before
        // this click.
        const qsizetype before = links.opened.size();
        if (!clickUntil(id, [&] { return links.opened.size() > before; }))
            ADD_FAILURE() << id << " never left through the opener";
    };
    clickUntilItLeaves("off");
    clickUntilItLeaves("api");
    clickUntilItLeaves("mail");
    // Clicked once and without waiting for a result, because nothing should leave; an address sent
    // on would show in the list below.
    click("js");
    clickUntilItLeaves("blank");
    waitUntil([] { return false; }, std::chrono::milliseconds(500));
    // Four addresses in click order: the javascript link is missing, and the link meant for a new
    // window went to the opener instead.
    EXPECT_EQ(links.opened,
              (QList<QUrl>{QUrl("https://off.site.test/page"), QUrl(otherHost),
                           QUrl("mailto:ann@x.test"), QUrl("https://new.window.test/")}));
    EXPECT_EQ(evaluate("document.getElementById('t') ? 'yes' : 'no'").toString(), "yes")
        << "the entry stays";

    // A page of the service under the API base is followed in the view.
    EXPECT_TRUE(clickUntil("inside", [&] { return server.requests("/api/v1/other") > 0; }));
    // Following the link loads the page a single time.
    EXPECT_EQ(server.requests("/api/v1/other"), 1);
}

TEST_F(VantryPaneTest, AnEntryTooLargeForADataUrlShowsWithTheServiceAsItsBase)
{
    // A thousand characters over the limit, so the entry cannot go the way of the small ones and
    // has to be served under the item scheme, as checked below.
    const QString filler(VantryPage::largestHtml + 1000, QLatin1Char('x'));
    // The entry brings a base address of its own, which must not win over the service's.
    itemAnswer = answer(QJsonObject{
        {"htmlContent", QString("<html><head><base href='https://wrong.test/'></head><body>"
                                "<p id=t>Large entry</p><p hidden>%1</p>"
                                "<a id=rel href='other'>rel</a></body></html>")
                            .arg(filler)}});
    pages[0] = answer(page({{item("big")}}));
    makePane();
    signInThroughSheet();
    ASSERT_TRUE(waitUntil([&] { return rows() == 1; }));
    list().tableView()->setCurrentIndex(list().arrayController()->index(0, 0));
    ASSERT_TRUE(waitUntil(
        [&] {
            // The last element: the page has arrived whole.
            return evaluate("document.getElementById('rel') ? 'yes' : 'no'").toString() == "yes";
        },
        std::chrono::seconds(20)));
    EXPECT_EQ(pane->webColumn()->page()->url().scheme(), "vantry-item");
    EXPECT_EQ(evaluate("document.baseURI").toString(), server.url("/api/v1").toString());
    // A relative link replaces the last segment of its base: `other` against /api/v1 gives
    // /api/other, not /api/v1/other.
    EXPECT_EQ(evaluate("document.getElementById('rel').href").toString(),
              server.url("/api/other").toString());
}

TEST_F(VantryPaneTest, MessageInfoShowsTheEntryAsSentAndOnlyWhenComplete)
{
    const QJsonObject full{{"htmlContent", "<p>one</p>"},
                           {"subject", "Hello <b>"},
                           {"fromName", "Ann"},
                           {"fromAddress", "a@x.test"},
                           {"receivedDate", "Tue, 1 Dec 2026 10:00"}};
    itemAnswer = answer(full);
    // One group of three entries: the first and third have a subscription link and the second has
    // none, which the steps below depend on.
    pages[0] = answer(page(
        {{QJsonObject{{"_id", "e1"}, {"subscriptionUrl", "https://sub/1"}},
          QJsonObject{{"_id", "e2"}}, QJsonObject{{"_id", "e3"}, {"subscriptionUrl", "u3"}}}}));
    makePane();
    ViewController &column = *pane->webColumn();

    // Before any entry the fields keep their designed content.
    MessageInfoViewController *info = column.showMessageInfo();
    // A dash is the placeholder a field shows while there is nothing to fill it with.
    EXPECT_EQ(info->subject()->text(), "-");
    info->close();

    signInThroughSheet();
    ASSERT_TRUE(waitUntil([&] { return rows() == 3; }));
    list().tableView()->setCurrentIndex(list().arrayController()->index(0, 0));
    // The info is set when the entry's content arrives, not when the row is chosen.
    ASSERT_TRUE(waitUntil([&] { return column.info().has_value(); }));
    info = column.showMessageInfo();
    EXPECT_EQ(info->subject()->text(), "Hello <b>");
    EXPECT_EQ(info->subject()->textFormat(), Qt::PlainText);
    EXPECT_EQ(info->sender()->text(), "Ann <a@x.test>");
    EXPECT_EQ(info->date()->text(), "Tue, 1 Dec 2026 10:00");
    // This address comes from the entry in the list, whereas the other fields come from the
    // content loaded for it.
    EXPECT_EQ(info->url()->text(), "https://sub/1");
    EXPECT_TRUE(info->isVisible());
    info->close();

    // An entry without a subscription link keeps the previous info.
    QJsonObject second = full;
    second["subject"] = "Second";
    itemAnswer = answer(second);
    // The count is taken before the row is chosen, so the wait below needs a new request and
    // cannot pass on an old one.
    const int before = server.requests("/api/v1/readinglist/e2");
    list().tableView()->setCurrentIndex(list().arrayController()->index(1, 0));
    ASSERT_TRUE(waitUntil([&] { return server.requests("/api/v1/readinglist/e2") > before; }));
    // The server has the request but the pane may not have handled the reply yet; this gives it
    // time to do so before the info is compared.
    waitUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(column.info()->value("subject").toString(), "Hello <b>");

    // A numeric date shows nothing at all.
    QJsonObject numeric = full;
    // The other fields are still proper text, so a single value of the wrong type is enough to
    // leave all four fields at their placeholder.
    numeric["receivedDate"] = 1700000000;
    itemAnswer = answer(numeric);
    list().tableView()->setCurrentIndex(list().arrayController()->index(2, 0));
    // The new link shows that the third entry was taken in, so the dashes below belong to it and
    // are not left over from a step that has yet to happen.
    ASSERT_TRUE(waitUntil([&] { return column.subscriptionUrl() == "u3"; }));
    info = column.showMessageInfo();
    for (QLabel *field : {info->subject(), info->sender(), info->date(), info->url()})
        EXPECT_EQ(field->text(), "-");
    info->close();
}

} // namespace
} // namespace tarnwick::test
