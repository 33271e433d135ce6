#include "TimedMove.h"

#include <algorithm>
#include <deque>

namespace korvel::tools {

namespace {

CommandResults ResultsFor(const std::vector<AttachedLauncher>& launchers)
{
    CommandResults results;
    for (const AttachedLauncher& launcher : launchers) {
        results.devices.push_back(DeviceResult{launcher, false, {}, false, {}});
    }
    return results;
}

} // namespace

CommandResults SendOnce(const std::vector<AttachedLauncher>& launchers, const LauncherFlags& flags)
{
    CommandResults results = ResultsFor(launchers);
    for (DeviceResult& device : results.devices) {
        device.command = RunCommandCycle(device.launcher.id, flags);
        device.commandSent = true;
    }
    return results;
}

CommandResults MoveFor(const std::vector<AttachedLauncher>& launchers, const LauncherFlags& flags,
                       std::chrono::milliseconds duration, Wait& wait)
{
    CommandResults results = ResultsFor(launchers);
    // Each stop is due `duration` after its own move's report went through,
    // never earlier: the turret moves for duration plus the few milliseconds
    // the stop cycle takes to reach its report. Moves go out one after
    // another, so the deadlines come in order.
    struct DueStop {
        std::size_t device;
        Clock::time_point start;
    };
    std::deque<DueStop> stops;
    auto stop = [&](std::size_t i) {
        results.devices[i].stop = RunCommandCycle(results.devices[i].launcher.id, LauncherFlags{});
        results.devices[i].stopSent = true;
    };

    // Moves go out a little slower than they could (a gap of an eighth of
    // the last cycle after each), so the stops, sent back to back when they
    // fall due, catch up after any hiccup instead of carrying it to every
    // later turret.
    std::size_t next = 0;
    Clock::time_point nextMove = Clock::now();
    while (next < results.devices.size() || !stops.empty()) {
        if (!wait.Until(Clock::now())) {
            results.cancelled = true;
            break;
        }
        const Clock::time_point now = Clock::now();
        if (!stops.empty() && stops.front().start <= now) {
            stop(stops.front().device);
            stops.pop_front();
            continue;
        }
        if (next < results.devices.size() && nextMove <= now) {
            DeviceResult& device = results.devices[next];
            device.command = RunCommandCycle(device.launcher.id, flags);
            device.commandSent = true;
            if (device.command.openError == 0) { // it may be moving: it gets a stop, whatever else failed
                stops.push_back({next, device.command.reportLanded + duration});
            }
            const Clock::time_point done = Clock::now();
            nextMove = done + (done - device.command.started) / 8;
            ++next;
            continue;
        }
        Clock::time_point until = next < results.devices.size() ? nextMove : stops.front().start;
        if (!stops.empty()) {
            until = std::min(until, stops.front().start);
        }
        if (!wait.Until(until)) {
            results.cancelled = true;
            break;
        }
    }
    for (const DueStop& due : stops) {
        stop(due.device);
    }
    return results;
}

} // namespace korvel::tools
