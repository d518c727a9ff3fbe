#pragma once

// What the reader's tests in the real web engine share: the page's action schemes, registered
// before the application object exists, and the value of a script run in a page.

#include "reader/ReaderSchemes.h"
#include "tests/support/Wait.h"

#include <QCoreApplication>
#include <QString>
#include <QVariant>
#include <QWebEnginePage>

#include <gtest/gtest.h>

namespace tarnwick::test {

// The web engine takes schemes and its GL sharing only before the application object exists:
// this runs while the test executable starts.
inline const bool readerEngineReady = [] {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    ReaderSchemes::registerSchemes();
    return true;
}();

// The script's value in the page's main frame; a page that does not answer fails the test.
inline QVariant pageValue(QWebEnginePage &page, const QString &script)
{
    QVariant result;
    bool done = false;
    page.runJavaScript(script, [&](const QVariant &value) {
        result = value;
        done = true;
    });
    EXPECT_TRUE(waitUntil([&] { return done; }, std::chrono::seconds(20))) << script.toStdString();
    return result;
}

} // namespace tarnwick::test
