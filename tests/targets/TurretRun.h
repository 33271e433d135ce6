// korvelctl against virtual launchers in this process, and where the turret
// model says their turrets end up with the reports they received.
#pragma once

#include "LauncherState.h"
#include "TurretModel.h"
#include "VirtualUsb.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace test {

struct Run {
    int status = -1; // exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

inline std::string Drain(int fd)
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

inline std::vector<char*> Argv(std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    return argv;
}

inline int StatusOf(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs korvelctl with no terminal on its input; it inherits the preload,
// the testbed and the environment (XDG_CONFIG_HOME) of this process.
inline Run Korvelctl(std::vector<std::string> args)
{
    args.insert(args.begin(), KORVELCTL);
    std::vector<char*> argv = Argv(args);
    int out[2], err[2];
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    Run run;
    run.out = Drain(out[0]);
    run.err = Drain(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = StatusOf(status);
    return run;
}

struct CommandReport {
    double at;
    std::vector<std::uint8_t> bytes;
};

// The command reports the device took, with their arrival times.
inline std::vector<CommandReport> CommandReports(const sim::VirtualUsb& usb, const std::string& node)
{
    std::vector<CommandReport> reports;
    for (const sim::Operation& op : usb.Operations(node)) {
        if (sim::IsCommandReport(op) && op.error == 0) { // a refused report moves nothing
            reports.push_back({op.seconds, op.control.data});
        }
    }
    return reports;
}

inline std::vector<std::string> Words(const std::vector<CommandReport>& reports)
{
    std::vector<std::string> words;
    for (const CommandReport& report : reports) {
        words.push_back(sim::DescribeReport(report.bytes));
    }
    return words;
}

// The turret after these reports, from straight ahead and level, once
// whatever still moved has had ample time to reach its stop.
inline sim::TurretState TurretAfter(const std::vector<CommandReport>& reports)
{
    sim::TurretModel model;
    double last = 0;
    for (const CommandReport& report : reports) {
        model.Apply(report.bytes.data(), report.at);
        last = report.at;
    }
    return model.StateAt(last + 10);
}

// Where a turret ends up going right and up this long from the park position.
inline double PanAfter(long rightMs)
{
    return std::min(sim::kPanMaxDegrees, sim::kPanMinDegrees + sim::kPanDegreesPerSecond * rightMs / 1000.0);
}
inline double TiltAfter(long upMs)
{
    return std::min(sim::kTiltMaxDegrees, sim::kTiltMinDegrees + sim::kTiltDegreesPerSecond * upMs / 1000.0);
}

} // namespace test
