#include "ProgramUnderTest.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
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
    // umockdev's preload yields with usleep(0) around each call it forwards
    // (about twelve a command cycle); with the default 50 us of slack each
    // can sleep that long. Inherited across exec and by the program's children.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

namespace {
std::atomic<pid_t> running{0};
}

pid_t StartProgram(char** argv, const VirtualUsb& usb)
{
    const pid_t pid = fork();
    if (pid == 0) {
        // korvel-sim takes its signals by waiting for them; the program
        // gets them as usual.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        EnterTestbed(usb);
        execvp(argv[0], argv);
        std::fprintf(stderr, "korvel-sim: cannot run %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    if (pid < 0) {
        std::fprintf(stderr, "korvel-sim: cannot start %s: %s\n", argv[0], std::strerror(errno));
        return pid;
    }
    running = pid;
    return pid;
}

pid_t RunningProgram()
{
    return running;
}

int ExitStatus(int waitStatus)
{
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

} // namespace sim
