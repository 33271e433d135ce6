// The program's entry: the application object's start-up is the whole program.
#include "Application.h"
#include "DisplayCheck.h"
#include "ResourceError.h"
#include "WinApp.h"

#include <cstdio>
#include <cstring>

int main(int, char** argv)
{
    const char* slash = std::strrchr(argv[0], '/');
    const char* name = slash ? slash + 1 : argv[0];
    UseX11();
    if (const std::string missing = MissingDisplay(); !missing.empty()) {
        std::fprintf(stderr, "%s: %s\n", name, missing.c_str());
        return 1;
    }
    // The program takes no command line: Qt sees only the program's name.
    int argc = 1;
    Application application(argc, argv);
    CWinApp* program = AfxGetApp();
    if (!program) {
        return 1;
    }
    try {
        // A FALSE start-up ends the program; TRUE would have asked for a message loop.
        return program->InitInstance() ? application.exec() : 0;
    } catch (const ResourceError& broken) {
        std::fprintf(stderr, "%s: %s\n", name, broken.what());
        return 1;
    }
}
