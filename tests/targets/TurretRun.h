// korvelctl against virtual launchers in this process, and where the turret
// model says their turrets end up with the reports they received.
#pragma once

#include "ChildProcess.h"
#include "LauncherState.h"
#include "TurretModel.h"
#include "VirtualUsb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace test {

using Run = Ran; // exit status, or 128 + the signal that ended it

// Under the sanitizers every command cycle runs several times slower: the
// tests that time turrets say how they allow for it.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// Runs korvelctl with no terminal on its input; it inherits the preload,
// the testbed and the environment (XDG_CONFIG_HOME) of this process.
inline Run Korvelctl(std::vector<std::string> args)
{
    args.insert(args.begin(), KORVELCTL);
    return RunToEnd(std::move(args), Input::Nothing);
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
