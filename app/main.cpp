#include "app/TWApplication.h"

int main(int argc, char **argv)
{
    tarnwick::TWApplication application(argc, argv);
    return application.run();
}
