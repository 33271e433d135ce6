// The program's entry: the application object's start-up is the whole program.
#include "Application.h"
#include "WinApp.h"

int main(int, char** argv)
{
    // The program takes no command line: Qt sees only the program's name.
    int argc = 1;
    Application application(argc, argv);
    CWinApp* program = AfxGetApp();
    if (!program) {
        return 1;
    }
    // A FALSE start-up ends the program; TRUE would have asked for a message loop.
    return program->InitInstance() ? application.exec() : 0;
}
