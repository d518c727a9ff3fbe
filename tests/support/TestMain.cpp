/*
 * Runs the GoogleTest suite under a Qt application object that outlives the run: a QApplication
 * where TW_TEST_GUI is defined, else a QCoreApplication, so events and timers work in tests.
 */
#include <QCoreApplication>
#ifdef TW_TEST_GUI
#include "tests/support/GraphicsDrivers.h"

#include <QApplication>
#endif

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
#ifdef TW_TEST_GUI
    // Web views need it before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    tarnwick::test::keepGraphicsDriversLoaded();
    return result;
#else
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
#endif
}
