/*
 * Runs korvel-mqtt as a child of the test and watches it from outside, through its pid and its
 * log. The constructor starts the child with a scratch file for its output, and the log readers
 * poll that file. Wait reaps the child and clears pid_, which is how Signal and the destructor
 * know to leave a finished process alone.
 */
#include "BridgeProcess.h"
#include "ChildProcess.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace test {

BridgeProcess::BridgeProcess(std::vector<std::string> args)
{
    char pattern[] = "/tmp/korvel-mqtt-log-XXXXXX";
    int log = mkstemp(pattern);
    logPath_ = pattern;
    args.insert(args.begin(), KORVEL_MQTT);
    pid_ = Spawn(std::move(args), log, log);
    close(log);
}

BridgeProcess::~BridgeProcess()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    unlink(logPath_.c_str());
}

void BridgeProcess::Signal(int signal)
{
    if (pid_ > 0) {
        kill(pid_, signal);
    }
}

int BridgeProcess::Wait(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // Once reaped, the number may come to belong to another process, so it is dropped
            // here. A second Wait then skips the loop and returns -1.
            pid_ = -1;
            return StatusOf(status);
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

std::string BridgeProcess::Log() const
{
    std::ifstream in(logPath_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool BridgeProcess::WaitForLog(const std::string& text, int count, std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::string log = Log();
        int found = 0;
        // Stepping on by one character counts overlapping hits too: "aa" is found twice in "aaa".
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            ++found;
        }
        if (found >= count) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

Finished RunBridge(std::vector<std::string> args)
{
    args.insert(args.begin(), KORVEL_MQTT);
    return RunToEnd(std::move(args));
}

} // namespace test
