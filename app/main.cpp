#include "app/TWApplication.h"

int main(int argc, char **argv)
{
    // The Support window's web view shares its GL contexts, which must be said before the
    // application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    tarnwick::TWApplication application(argc, argv);
    return application.run();
}
