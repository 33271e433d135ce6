// korvel-mqtt started by a test: it inherits the test's virtual launchers
// (the preload and the testbed), its output goes to a file the test reads.
#pragma once

#include "ChildProcess.h"

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace test {

class BridgeProcess {
public:
    explicit BridgeProcess(std::vector<std::string> args);
    ~BridgeProcess(); // SIGKILL if still running
    BridgeProcess(const BridgeProcess&) = delete;
    BridgeProcess& operator=(const BridgeProcess&) = delete;

    void Signal(int signal);
    // The exit status, 128 + N for signal N, -1 when it did not end in time.
    int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(15));
    std::string Log() const;
    pid_t Pid() const { return pid_; }
    // Waits until the log holds text count times.
    bool WaitForLog(const std::string& text, int count = 1,
                    std::chrono::milliseconds timeout = std::chrono::seconds(15)) const;

private:
    pid_t pid_ = -1;
    std::string logPath_;
};

// Runs korvel-mqtt to its end; for the command line's answers.
using Finished = Ran;
Finished RunBridge(std::vector<std::string> args);

} // namespace test
