// Running korvelctl against this process's virtual launchers: it inherits
// the preload and the testbed.
#pragma once

#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace test {

struct Result {
    int status = -1; // exit status; -1 when a signal ended it
    std::string out;
    std::string err;
};

// A korvelctl started and not yet waited for.
class Running {
public:
    explicit Running(std::vector<std::string> args, Group group = Group::Ours)
    {
        args.insert(args.begin(), KORVELCTL);
        child_ = SpawnPiped(std::move(args), Input::Inherited, group);
        EXPECT_GT(child_.pid, 0);
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    ~Running()
    {
        if (child_.pid > 0) {
            kill(child_.pid, SIGKILL);
            Finish();
        }
    }

    pid_t Pid() const { return child_.pid; }

    // Stopped by job control (state T in /proc), as a shell's Ctrl-Z leaves it.
    bool Stopped() const
    {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(child_.pid));
        FILE* stat = std::fopen(path, "r");
        if (stat == nullptr) {
            return false;
        }
        char state = 0;
        const bool read = std::fscanf(stat, "%*d (%*[^)]) %c", &state) == 1;
        std::fclose(stat);
        return read && state == 'T';
    }

    void Signal(int signal)
    {
        if (child_.pid > 0) { // never kill(-1, ...)
            kill(child_.pid, signal);
        }
    }

    Result Finish()
    {
        const Captured captured = test::Finish(child_);
        child_ = Piped{};
        Result result;
        result.status = WIFEXITED(captured.waitStatus) ? WEXITSTATUS(captured.waitStatus) : -1;
        result.out = captured.out;
        result.err = captured.err;
        return result;
    }

private:
    Piped child_;
};

inline Result RunKorvelctl(std::vector<std::string> args)
{
    return Running(std::move(args)).Finish();
}

// Polls until done() holds; false after a generous minute.
template <typename Done> bool WaitFor(Done done)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > giveUp) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace test
