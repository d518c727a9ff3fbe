// The page that keeps our own pages local, in the real engine: what a person's click on each
// kind of link does (a new window among them), and that neither the page's script nor a load
// from outside moves it off its page.
#include "widgets/LocalWebPage.h"

#include "widgets/RefusingSchemeHandler.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include <gtest/gtest.h>
#include <memory>

namespace tarnwick {
namespace {

const QByteArray kPageScheme = "tw-localpage-test";
const QByteArray kActionScheme = "tw-localpage-action";

// Both schemes exist only when registered before the application object.
const bool schemesRegistered = [] {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QWebEngineUrlScheme page(kPageScheme);
    page.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    page.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(page);
    QWebEngineUrlScheme action(kActionScheme);
    action.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    QWebEngineUrlScheme::registerScheme(action);
    return true;
}();

class PageServer final : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob *job) override
    {
        auto *buffer = new QBuffer(job);
        buffer->setData("<!DOCTYPE html><html><head><style>a{display:block;height:40px}</style>"
                        "</head><body>"
                        "<a id='blank' target='_blank' href='https://example.test/new'>new</a>"
                        "<a id='web' href='https://example.test/here'>web</a>"
                        "<a id='mail' href='mailto:ann@example.test'>mail</a>"
                        "<a id='file' href='file:///etc/passwd'>file</a>"
                        "<a id='action' href='tw-localpage-action:store'>action</a>"
                        "</body></html>");
        buffer->open(QIODevice::ReadOnly);
        job->reply("text/html; charset=utf-8", buffer);
    }
};

class RecordingPage final : public LocalWebPage {
public:
    RecordingPage(QWebEngineProfile *profile, QObject *parent)
        : LocalWebPage(profile, kPageScheme, WebPictures::Blocked, parent)
    {
    }

    QList<QUrl> opened;
    QList<QUrl> actions;

protected:
    void openLink(const QUrl &url) override { opened.append(url); }
    bool takeAction(const QUrl &url, bool isMainFrame) override
    {
        if (url.scheme() != QLatin1String(kActionScheme))
            return false;
        if (isMainFrame)
            actions.append(url);
        return true;
    }
};

class LocalWebPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        profile = std::make_unique<QWebEngineProfile>();
        profile->installUrlSchemeHandler(kPageScheme, new PageServer(profile.get()));
        profile->installUrlSchemeHandler(kActionScheme, new RefusingSchemeHandler(profile.get()));
        view = std::make_unique<QWebEngineView>();
        page = new RecordingPage(profile.get(), view.get());
        view->setPage(page);
        view->resize(400, 300);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        page->setPageUrl(pageUrl);
        QSignalSpy finished(page, &QWebEnginePage::loadFinished);
        page->load(pageUrl);
        ASSERT_TRUE(finished.wait(20000));
        ASSERT_TRUE(finished.first().first().toBool());
    }

    void TearDown() override
    {
        view.reset();
        profile.reset();
    }

    QVariant value(const QString &script)
    {
        QVariant result;
        bool done = false;
        page->runJavaScript(script, [&](const QVariant &v) {
            result = v;
            done = true;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 10000)) << script.toStdString();
        return result;
    }

    // A person's click in the middle of the element.
    void click(const char *id)
    {
        const QVariantList point =
            value(QStringLiteral("(function () {"
                                 "  var r = document.getElementById('%1').getBoundingClientRect();"
                                 "  return [r.left + r.width / 4, r.top + r.height / 2];"
                                 "})()")
                      .arg(QLatin1String(id)))
                .toList();
        ASSERT_EQ(point.size(), 2) << id;
        QWidget *target = view->focusProxy() ? view->focusProxy() : view.get();
        QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier,
                          QPoint(int(point[0].toDouble()), int(point[1].toDouble())));
    }

    const QUrl pageUrl{QString::fromLatin1(kPageScheme) + QStringLiteral(":page.html")};
    std::unique_ptr<QWebEngineProfile> profile;
    std::unique_ptr<QWebEngineView> view;
    RecordingPage *page = nullptr;
};

// Web and mail links, in the page or asking for a new window, are handed on once; a file
// link goes nowhere; a link to an action scheme is taken as an action. The page stays.
TEST_F(LocalWebPageTest, APersonsClickHandsOnWebAndMailLinksOnly)
{
    const struct {
        const char *id;
        QList<QUrl> opened;
        QList<QUrl> actions;
    } cases[] = {
        {"blank", {QUrl("https://example.test/new")}, {}},
        {"web", {QUrl("https://example.test/here")}, {}},
        {"mail", {QUrl("mailto:ann@example.test")}, {}},
        {"file", {}, {}},
        {"action", {}, {QUrl("tw-localpage-action:store")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        page->opened.clear();
        page->actions.clear();
        click(c.id);
        if (!c.opened.isEmpty() || !c.actions.isEmpty()) {
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return !page->opened.isEmpty() || !page->actions.isEmpty(); }, 10000));
        }
        // Time for a second hand-over, or a first one that should not come.
        QTest::qWait(300);
        EXPECT_EQ(page->opened, c.opened);
        EXPECT_EQ(page->actions, c.actions);
        EXPECT_EQ(page->url(), pageUrl);
    }
}

// A window a script opens hands nothing on, a load of another page is refused, and a
// script's own navigation (which the engine reports as a link) leaves the page where it is.
TEST_F(LocalWebPageTest, NeitherScriptNorALoadMovesThePage)
{
    value(QStringLiteral("window.open('https://example.test/popup')"));
    page->load(QUrl(QStringLiteral("https://example.test/foreign")));
    QTest::qWait(1000);
    EXPECT_EQ(page->opened, QList<QUrl>{});
    EXPECT_EQ(page->url(), pageUrl);

    value(QStringLiteral("location.href = 'https://example.test/away'"));
    QTest::qWait(500);
    EXPECT_EQ(page->url(), pageUrl);
    EXPECT_EQ(value(QStringLiteral("document.getElementById('web').textContent")).toString(),
              QStringLiteral("web"));
}

} // namespace
} // namespace tarnwick
