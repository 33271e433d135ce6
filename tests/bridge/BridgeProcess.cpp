#include "BridgeProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace test {

namespace {

pid_t Spawn(std::vector<std::string> args, int out, int err)
{
    args.insert(args.begin(), KORVEL_MQTT);
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out, 1);
        dup2(err, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

int StatusOf(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

std::string Drain(int fd)
{
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
        text.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    return text;
}

} // namespace

BridgeProcess::BridgeProcess(std::vector<std::string> args)
{
    char pattern[] = "/tmp/korvel-mqtt-log-XXXXXX";
    int log = mkstemp(pattern);
    logPath_ = pattern;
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
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) {
        return {};
    }
    pid_t pid = Spawn(std::move(args), out[1], err[1]);
    close(out[1]);
    close(err[1]);
    Finished finished;
    finished.out = Drain(out[0]);
    finished.err = Drain(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    finished.status = StatusOf(status);
    return finished;
}

} // namespace test
