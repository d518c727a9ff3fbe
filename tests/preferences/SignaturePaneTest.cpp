// The Signatures pane with its real editor page in the web engine, driven through
// runJavaScript: what is stored when, what the page is handed, links, and a page that is
// not ours never storing anything.
#include "preferences/SignatureBridge.h"
#include "preferences/SignaturePreferencesViewController.h"
#include "preferences/SignatureSchemes.h"
#include "tests/preferences/PanesFixture.h"
#include "widgets/LinkOpener.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>

namespace tarnwick {
namespace {

using test::waitUntil;
using namespace std::chrono_literals;

// The page's schemes exist only when registered before the application object.
const bool schemesRegistered = [] {
    SignatureSchemes::registerSchemes();
    return true;
}();

class RecordingLinks final : public LinkOpener {
public:
    void openUrl(const QUrl &url) override { opened.append(url); }
    QList<QUrl> opened;
};

class SignaturePaneTest : public test::PanesTest {
protected:
    void SetUp() override
    {
        test::PanesTest::SetUp();
        a = QStringLiteral("ann@example.test");
        b = QStringLiteral("bob@example.test");
        ASSERT_FALSE(addAccount(a, QStringLiteral("Ann")).isNull());
        bobId = addAccount(b, QStringLiteral("Bob"));
        ASSERT_FALSE(bobId.isNull());
        ASSERT_FALSE(AccountFacade(*engine).addAlias(QStringLiteral("bee@example.test"), bobId));
        auto *layout = new QVBoxLayout(window.get());
        pane = new SignaturePreferencesViewController(&links, window.get());
        layout->addWidget(pane);
        QObject::connect(pane, &SignaturePreferencesViewController::signatureStored, pane,
                         [this](const QString &entry, const QString &text) {
                             stores.append({entry, text});
                         });
        QObject::connect(pane->bridge(), &SignatureBridge::command, pane,
                         [this](const QString &name, const QString &argument, int) {
                             commands.append({name, argument});
                         });
        pane->setEmailService(*engine);
        window->show();
        ASSERT_TRUE(waitUntil([&] { return pane->bridge()->isReady(); }, 30s))
            << "the signature page did not load";
        ASSERT_TRUE(waitUntil([&] { return pageHtml() == storedSignature(b); }, 10s));
    }

    QVariant pageValue(const QString &script)
    {
        QVariant result;
        bool done = false;
        pane->webViewSignatureEditor()->page()->runJavaScript(script, [&](const QVariant &v) {
            result = v;
            done = true;
        });
        EXPECT_TRUE(waitUntil([&] { return done; }, 10s)) << script.toStdString();
        return result;
    }
    QString pageHtml() { return pageValue(QStringLiteral("getHtml()")).toString(); }
    // Changes the page's content without the input event the user's typing makes.
    void putInPage(const QString &html)
    {
        pageValue(QStringLiteral("document.getElementById('tw-signature').innerHTML = %1")
                      .arg(jsString(html)));
    }
    static QString jsString(const QString &text)
    {
        QString quoted = text;
        quoted.replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("\\'"));
        quoted.replace(u'\n', QStringLiteral("\\n"));
        return u'\'' + quoted + u'\'';
    }
    void choose(const QString &entry)
    {
        QComboBox *popup = pane->addressPopup();
        const int index = popup->findText(entry);
        ASSERT_GE(index, 0) << entry.toStdString();
        popup->setCurrentIndex(index);
        Q_EMIT popup->activated(index);
    }
    // The arguments the page was handed with a command of that name, in order.
    QStringList handed(const QString &name) const
    {
        QStringList arguments;
        for (const auto &[n, argument] : commands)
            if (n == name)
                arguments.append(argument);
        return arguments;
    }

    QString a;
    QString b;
    platform::ObjectID bobId;
    RecordingLinks links;
    SignaturePreferencesViewController *pane = nullptr;
    QList<std::pair<QString, QString>> stores;
    QList<std::pair<QString, QString>> commands;
};

// The entries are the addresses with their aliases; after a change of the accounts one of
// the account addresses shows, and showing it stores its signature again. A switch stores
// what the page holds for the entry it showed before the next entry's signature is handed.
TEST_F(SignaturePaneTest, ASwitchStoresTheShownEntrysPageBeforeTheNextShows)
{
    EXPECT_EQ(pane->fromAddressesAndAliases(),
              (QStringList{a, b, QStringLiteral("- bee@example.test")}));
    EXPECT_EQ(pane->selectedAddress(), b);
    ASSERT_FALSE(stores.isEmpty());
    EXPECT_EQ(stores.first(), std::make_pair(b, QStringLiteral("Sent with Tarnwick")));

    putInPage(QStringLiteral("Bob <b>typed</b>"));
    stores.clear();
    commands.clear();
    choose(a);
    ASSERT_TRUE(waitUntil([&] { return pane->selectedAddress() == a; }));
    ASSERT_GE(stores.size(), 2);
    EXPECT_EQ(stores[0], std::make_pair(b, QStringLiteral("Bob <b>typed</b>")));
    EXPECT_EQ(stores[1], std::make_pair(a, QStringLiteral("Sent with Tarnwick")));
    EXPECT_EQ(storedSignature(b), QStringLiteral("Bob <b>typed</b>"));
    ASSERT_GE(commands.size(), 2);
    EXPECT_EQ(commands[0].first, QStringLiteral("getHtml")) << "read before anything is shown";
    EXPECT_EQ(handed(QStringLiteral("setHtml")), QStringList{QStringLiteral("Sent with Tarnwick")});
    ASSERT_TRUE(waitUntil([&] { return pageHtml() == QStringLiteral("Sent with Tarnwick"); }));

    // An alias without a signature of its own shows its account's, and stores it as its own.
    choose(QStringLiteral("- bee@example.test"));
    ASSERT_TRUE(waitUntil([&] { return pageHtml() == QStringLiteral("Bob <b>typed</b>"); }));
    EXPECT_EQ(stores.last(), std::make_pair(QStringLiteral("- bee@example.test"),
                                            QStringLiteral("Bob <b>typed</b>")));
}

// What the user types is stored once the typing settles; a signature cleared away is stored
// as one space; an entry whose account holds no signature stores the default text.
TEST_F(SignaturePaneTest, TypedTextIsStoredAndAnEmptySignatureIsOneSpace)
{
    pageValue(QStringLiteral("var e = document.getElementById('tw-signature');"
                             "e.innerHTML = 'Kind regards';"
                             "e.dispatchEvent(new Event('input'));"));
    ASSERT_TRUE(waitUntil([&] { return storedSignature(b) == QStringLiteral("Kind regards"); }));
    pageValue(QStringLiteral("var e = document.getElementById('tw-signature');"
                             "e.innerHTML = '';"
                             "e.dispatchEvent(new Event('input'));"));
    ASSERT_TRUE(waitUntil([&] { return storedSignature(b) == QStringLiteral(" "); }));

    AccountFacade(*engine).setSignature(QString(), a);
    stores.clear();
    choose(a);
    ASSERT_TRUE(waitUntil([&] { return pane->selectedAddress() == a; }));
    EXPECT_EQ(stores.last(), std::make_pair(a, QStringLiteral("Sent with Tarnwick")));
    EXPECT_EQ(storedSignature(a), QStringLiteral("Sent with Tarnwick"));
}

// Links are stored as typed and shown with target="_blank" once; an apostrophe reaches the
// page as "&#39;" and line breaks as spaces, so nothing is cut off.
TEST_F(SignaturePaneTest, ThePageIsHandedLinksWithTargetsAndTextOnOneLine)
{
    const QString plain = QStringLiteral("<a href=\"https://example.test/\">site</a>");
    const QString targeted =
        QStringLiteral("<a target=\"_blank\" href=\"https://example.test/t\">t</a>");
    AccountFacade(*engine).setSignature(plain + u' ' + targeted, a);
    commands.clear();
    choose(a);
    ASSERT_TRUE(waitUntil([&] { return pane->selectedAddress() == a; }));
    EXPECT_EQ(storedSignature(a), plain + u' ' + targeted) << "stored as typed";
    EXPECT_EQ(pane->selectedSignature(),
              QStringLiteral("<a target=\"_blank\" href=\"https://example.test/\">site</a> "
                             "<a target=\"_blank\" href=\"https://example.test/t\">t</a>"));
    ASSERT_TRUE(waitUntil([&] { return pageHtml().contains(QStringLiteral("site")); }));
    EXPECT_EQ(pageValue(QStringLiteral("document.querySelectorAll('a[target=\"_blank\"]').length"))
                  .toInt(),
              2);
    EXPECT_EQ(pageHtml().count(QStringLiteral("target=")), 2);

    choose(b);
    ASSERT_TRUE(waitUntil([&] { return pane->selectedAddress() == b; }));
    AccountFacade(*engine).setSignature(QStringLiteral("Bob's desk\nsecond line\tend"), a);
    commands.clear();
    choose(a);
    ASSERT_TRUE(waitUntil([&] { return handed(QStringLiteral("setHtml")).size() == 1; }));
    EXPECT_EQ(handed(QStringLiteral("setHtml")).last(),
              QStringLiteral("Bob&#39;s desk second line end"));
    ASSERT_TRUE(waitUntil([&] {
        return pageValue(QStringLiteral("document.getElementById('tw-signature').textContent"))
                   .toString() == QStringLiteral("Bob's desk second line end");
    }));
}

// The source editor shows the page's HTML (stored); its edits are stored; leaving the pane
// while it shows reads nothing from the page and stores nothing; leaving while the page shows
// stores the page's content.
TEST_F(SignaturePaneTest, LeavingStoresThePageOnlyWhileThePageShows)
{
    putInPage(QStringLiteral("From the page"));
    pane->htmlButton()->click();
    ASSERT_TRUE(waitUntil([&] { return pane->textViewHTMLSignatureEditor()->isVisible(); }));
    EXPECT_FALSE(pane->webViewSignatureEditor()->isVisible());
    EXPECT_EQ(pane->textViewHTMLSignatureEditor()->toPlainText(), QStringLiteral("From the page"));
    EXPECT_EQ(storedSignature(b), QStringLiteral("From the page"));

    pane->textViewHTMLSignatureEditor()->setPlainText(QStringLiteral("<i>From the source</i>"));
    ASSERT_TRUE(waitUntil([&] {
        return storedSignature(b) == QStringLiteral("<i>From the source</i>");
    })) << storedSignature(b).toStdString()
        << " stores " << stores.size() << " "
        << (stores.isEmpty() ? std::string() : stores.last().second.toStdString());

    putInPage(QStringLiteral("Not to be stored"));
    stores.clear();
    commands.clear();
    window->hide();
    QTest::qWait(300);
    EXPECT_TRUE(handed(QStringLiteral("getHtml")).isEmpty());
    EXPECT_TRUE(stores.isEmpty());
    EXPECT_EQ(storedSignature(b), QStringLiteral("<i>From the source</i>"));

    window->show();
    pane->htmlButton()->click();
    ASSERT_TRUE(waitUntil([&] { return pane->webViewSignatureEditor()->isVisible(); }));
    ASSERT_TRUE(waitUntil([&] { return pageHtml() == QStringLiteral("<i>From the source</i>"); }));
    putInPage(QStringLiteral("Left in the page"));
    window->hide();
    // The hide itself waits for the page's answer.
    EXPECT_EQ(storedSignature(b), QStringLiteral("Left in the page"));
}

// The launch builds the preferences window without showing it: the pane's page loads only
// once the pane shows (a pane made beside it and shown loads meanwhile), and then shows the
// signature of the entry chosen while it was hidden.
TEST_F(SignaturePaneTest, ThePageLoadsOnlyOnceThePaneShows)
{
    QWidget hiddenWindow;
    auto *hidden = new SignaturePreferencesViewController(&links, &hiddenWindow);
    (new QVBoxLayout(&hiddenWindow))->addWidget(hidden);
    hidden->setEmailService(*engine);
    QWidget shownWindow;
    auto *shown = new SignaturePreferencesViewController(&links, &shownWindow);
    (new QVBoxLayout(&shownWindow))->addWidget(shown);
    shown->setEmailService(*engine);
    shownWindow.show();
    ASSERT_TRUE(waitUntil([&] { return shown->bridge()->isReady(); }, 30s));
    EXPECT_FALSE(hidden->bridge()->isReady());
    EXPECT_TRUE(hidden->webViewSignatureEditor()->page()->url().isEmpty());

    hiddenWindow.show();
    ASSERT_TRUE(waitUntil([&] { return hidden->bridge()->isReady(); }, 30s))
        << "the page did not load once shown";
    // The signature is handed once the page is ready, so it may arrive a little later.
    auto html = std::make_shared<QString>();
    ASSERT_TRUE(waitUntil(
        [&] {
            hidden->webViewSignatureEditor()->page()->runJavaScript(
                QStringLiteral("getHtml()"),
                [html](const QVariant &value) { *html = value.toString(); });
            return *html == storedSignature(b);
        },
        10s))
        << html->toStdString();
}

// The font dialog's choice applies to the page's selection (all of it when none).
TEST_F(SignaturePaneTest, AFontIsAppliedToThePage)
{
    putInPage(QStringLiteral("Styled"));
    QFont font(QStringLiteral("DejaVu Serif"));
    font.setPixelSize(18);
    font.setBold(true);
    pane->applyFont(font);
    ASSERT_TRUE(waitUntil([&] { return pageHtml().contains(QStringLiteral("18px")); }))
        << pageHtml().toStdString();
    EXPECT_TRUE(pageHtml().contains(QStringLiteral("DejaVu Serif")));
    EXPECT_TRUE(pageValue(QStringLiteral("document.queryCommandState('bold')")).toBool());
}

// The page never leaves itself: web links go to the opener, others are dropped;
// another page is never loaded; markup in a signature cannot ask for a store.
TEST_F(SignaturePaneTest, OnlyOurPageStoresAndLinksLeaveThroughTheOpener)
{
    const QUrl ours = SignatureSchemes::pageUrl();
    // Links inside the editable block are not followed at all; outside it they are asked for.
    pageValue(
        QStringLiteral("var links = document.createElement('div');"
                       "links.innerHTML = \"<a id='web' href='https://example.test/page'>w</a>"
                       "<a id='file' href='file:///etc/passwd'>f</a>"
                       "<a id='script' href='javascript:void(0)'>s</a>\";"
                       "document.body.appendChild(links);"));
    for (const char *id : {"web", "file", "script"})
        pageValue(QStringLiteral("document.getElementById('%1').click()").arg(id));
    // (A mail link leaves only on a person's click, which a script cannot make.)
    ASSERT_TRUE(waitUntil([&] { return !links.opened.isEmpty(); }));
    QTest::qWait(300);
    EXPECT_EQ(links.opened, QList<QUrl>{QUrl("https://example.test/page")});
    EXPECT_EQ(pane->webViewSignatureEditor()->page()->url(), ours);

    stores.clear();
    AccountFacade(*engine).setSignature(
        QStringLiteral("<img src='nowhere' onerror=\"location.href='tw-app-signature:x'\">"
                       "<iframe srcdoc=\"<script>top.location='tw-app-signature:y'</script>\">"
                       "</iframe>Safe"),
        a);
    choose(a);
    ASSERT_TRUE(waitUntil([&] { return pageHtml().contains(QStringLiteral("Safe")); }));
    const int storesAfterShowing = int(stores.size());
    QTest::qWait(1000);
    EXPECT_EQ(stores.size(), storesAfterShowing) << "markup in a signature cannot store";

    QWebEnginePage *page = pane->webViewSignatureEditor()->page();
    page->setHtml(QStringLiteral("<script>location.href='tw-app-signature:z'</script>"),
                  QUrl(QStringLiteral("https://foreign.example/")));
    page->load(QUrl(QStringLiteral("https://foreign.example/")));
    QTest::qWait(1000);
    EXPECT_EQ(page->url(), ours);
    EXPECT_EQ(stores.size(), storesAfterShowing) << "a foreign page cannot store";
}

} // namespace
} // namespace tarnwick
