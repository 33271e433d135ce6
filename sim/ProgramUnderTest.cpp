#include "ProgramUnderTest.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {

void EnterTestbed(const VirtualUsb& usb)
{
    for (const std::string& assignment : PreloadEnvironment(usb)) {
        putenv(strdup(assignment.c_str())); // putenv keeps the string: it must outlive us
    }
}

pid_t StartProgram(char** argv, const VirtualUsb& usb)
{
    const pid_t pid = fork();
    if (pid == 0) {
        EnterTestbed(usb);
        execvp(argv[0], argv);
        std::fprintf(stderr, "korvel-sim: cannot run %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    return pid;
}

int ExitStatus(int waitStatus)
{
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

} // namespace sim
