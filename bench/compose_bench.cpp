// The compose window's autosave: the main-thread time of one tick (reading the editor and
// saving the draft) with a 10 KB and a 1 MB body, p50 and p95 over drafts whose fields
// change and over drafts whose body changes, and the store commits an open draft that does
// not change makes in a minute of ticks (goal: none).
// A tick's main-thread time is the time the main thread spends handling events from the tick
// until its save is decided, plus the tick's own call. Prints a table; run it under
// scripts/test-session or with QT_QPA_PLATFORM=offscreen.
#include "compose/ComposeFields.h"
#include "compose/ComposeSchemes.h"
#include "compose/ComposeTokenField.h"
#include "compose/ComposeWebViewTW2.h"
#include "compose/ComposeWindowController.h"
#include "platform/NetworkReachability.h"
#include "platform/UserDefaults.h"
#include "platform/objectstore/ContextChanges.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "store/DataStoreService.h"
#include "store/StoreStack.h"
#include "sync/TarnwickService.h"
#include "widgets/ComposeTextField.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QWebEnginePage>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tarnwick;

namespace {

class Online final : public platform::NetworkReachability {
public:
    bool isReachable() const override { return true; }
    void start(Changed) override {}
};

// Adds up how long the main thread spends handling events while a tick is being measured.
class TimingApplication final : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!measuring || depth > 0)
            return QApplication::notify(receiver, event);
        ++depth;
        QElapsedTimer timer;
        timer.start();
        const bool result = QApplication::notify(receiver, event);
        busyNs += timer.nsecsElapsed();
        --depth;
        return result;
    }

    bool measuring = false;
    int depth = 0;
    qint64 busyNs = 0;
};

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

QString bodyOfSize(qsizetype bytes)
{
    const QString paragraph = QStringLiteral("<p>The quarterly figures are attached; the team "
                                             "meets on Friday to go through them.</p>");
    QString body;
    body.reserve(bytes + paragraph.size());
    while (body.size() < bytes)
        body += paragraph;
    return body;
}

// One tick of the window as its timer would run it: main-thread milliseconds until decided.
double measureTick(TimingApplication &app, ComposeWindowController &window)
{
    bool decided = false;
    const auto connection = QObject::connect(&window, &ComposeWindowController::draftSaveDecided,
                                             [&](bool) { decided = true; });
    app.busyNs = 0;
    app.measuring = true;
    QElapsedTimer call;
    call.start();
    window.saveDraft();
    const qint64 callNs = call.nsecsElapsed();
    waitFor([&] { return decided; }, 30000);
    app.measuring = false;
    QObject::disconnect(connection);
    return double(callNs + app.busyNs) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    ComposeSchemes::registerSchemes();
    TimingApplication app(argc, argv);
    QTemporaryDir dir;
    qputenv("XDG_DATA_HOME", QDir(dir.path()).filePath("share").toUtf8());
    platform::UserDefaults defaults(QDir(dir.path()).filePath("settings.plist"));

    StoreStack stack;
    TarnwickService engine(std::make_unique<Online>());
    engine.setManagedObjectContext(stack.managedObjectContext());
    engine.dataStoreService()->setPrivateWriterContext(stack.privateWriterContext());

    std::printf("%-44s %10s %10s %8s\n", "measure", "p50 ms", "p95 ms", "ticks");
    for (const qsizetype size : {qsizetype(10 * 1024), qsizetype(1024 * 1024)}) {
        ComposeWindowController::Shell shell;
        shell.defaults = &defaults;
        shell.filesFolder = QDir(dir.path()).filePath("files");
        ComposeWindowController window(shell);
        window.setEmailService(&engine);
        window.showWindow();
        window.endAutoSavingDraft();
        const bool pageReady = waitFor([&] { return window.isWebviewSetup(); }, 30000);
        window.fields()->toField()->setText(QStringLiteral("bob@example.test"));
        const QString body = bodyOfSize(size);
        window.htmlComposer()->setBodyHtml(body);

        // Changed drafts: every tick writes the record.
        std::vector<double> ticks;
        const qint64 units = window.htmlComposer()->unitsRead();
        for (int i = 0; i < 20; ++i) {
            window.fields()->subjectField()->setText(QStringLiteral("Figures %1").arg(i));
            ticks.push_back(measureTick(app, window));
        }
        std::printf("%-44s %10.2f %10.2f %8zu\n",
                    qPrintable(QStringLiteral("tick, %1 KB body%2")
                                   .arg(size / 1024)
                                   .arg(pageReady ? QString() : QStringLiteral(" (no page)"))),
                    percentile(ticks, 0.5), percentile(ticks, 0.95), ticks.size());
        // Load does not change this one: UTF-16 code units of HTML and text taken from the
        // page per tick.
        std::printf("%-44s %10lld\n",
                    qPrintable(QStringLiteral("units read per tick, %1 KB").arg(size / 1024)),
                    (window.htmlComposer()->unitsRead() - units) / qint64(ticks.size()));

        // Edited drafts: the body changes by one character before every tick.
        std::vector<double> edited;
        const qint64 editedUnits = window.htmlComposer()->unitsRead();
        for (int i = 0; i < 20; ++i) {
            bool typed = false;
            window.htmlComposer()->page()->runJavaScript(
                QStringLiteral("document.getElementById('tw-editor').insertAdjacentText("
                               "'beforeend', 'x'); 1"),
                [&](const QVariant &) { typed = true; });
            waitFor([&] { return typed; }, 30000);
            window.fields()->subjectField()->setText(QStringLiteral("Edited %1").arg(i));
            edited.push_back(measureTick(app, window));
        }
        std::printf(
            "%-44s %10.2f %10.2f %8zu\n",
            qPrintable(QStringLiteral("tick, %1 KB body edited each tick").arg(size / 1024)),
            percentile(edited, 0.5), percentile(edited, 0.95), edited.size());
        std::printf(
            "%-44s %10lld\n",
            qPrintable(QStringLiteral("units read per edited tick, %1 KB").arg(size / 1024)),
            (window.htmlComposer()->unitsRead() - editedUnits) / qint64(edited.size()));

        // The save step alone, on the values a read would hand it.
        std::vector<double> saves;
        for (int i = 0; i < 20; ++i) {
            window.fields()->subjectField()->setText(QStringLiteral("Totals %1").arg(i));
            QElapsedTimer timer;
            timer.start();
            window.saveContent(body, body, false);
            saves.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        std::printf("%-44s %10.2f %10.2f %8zu\n",
                    qPrintable(QStringLiteral("save step only, %1 KB body").arg(size / 1024)),
                    percentile(saves, 0.5), percentile(saves, 0.95), saves.size());

        // An open draft nobody touches: a minute holds six ticks, after one that stores what
        // the editor holds now.
        measureTick(app, window);
        waitFor([] { return false; }, 200);
        int commits = 0;
        const platform::ObservationToken token = stack.managedObjectContext()->addChangesObserver(
            [&](const platform::ContextChanges &changes) {
                if (!changes.isEmpty())
                    ++commits;
            });
        for (int i = 0; i < 6; ++i)
            measureTick(app, window);
        waitFor([] { return false; }, 200);
        std::printf(
            "%-44s %10d\n",
            qPrintable(QStringLiteral("commits per minute, unchanged, %1 KB").arg(size / 1024)),
            commits);
        window.window()->hide();
    }
    return 0;
}
