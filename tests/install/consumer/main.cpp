// A program of someone else's that builds on the installed Korvel.
#include <Korvel.h>

#include <cstdio>

int main()
{
    std::printf("%d launchers\n", LauncherCount());
    BewegungR(0);
    BewegungSTOP(0);
    return 0;
}
