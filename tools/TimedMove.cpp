#include "TimedMove.h"

#include <algorithm>
#include <deque>
#include <thread>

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

CycleReport RunCycleThroughBusy(const LauncherId& id, const LauncherFlags& flags)
{
    for (int attempt = 1;; ++attempt) {
        const CycleReport cycle = RunCommandCycle(id, flags);
        if (OutcomeOf(cycle) != Outcome::Busy || cycle.report == LAUNCHER_REPORT_SIZE ||
            attempt == kBusyTries) {
            return cycle;
        }
        std::this_thread::sleep_for(kBusyPause);
    }
}

CommandResults SendOnce(const std::vector<AttachedLauncher>& launchers, const LauncherFlags& flags)
{
    CommandResults results = ResultsFor(launchers);
    for (DeviceResult& device : results.devices) {
        device.command = RunCycleThroughBusy(device.launcher.id, flags);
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
        results.devices[i].stop = RunCycleThroughBusy(results.devices[i].launcher.id, LauncherFlags{});
        results.devices[i].stopSent = true;
    };
    // Suspended, the turrets still to be stopped stop; continued, they move
    // on, and the wait's clock leaves the pause out of their deadlines.
    auto move = [&](std::size_t i) {
        results.devices[i].command = RunCycleThroughBusy(results.devices[i].launcher.id, flags);
        results.devices[i].commandSent = true;
    };
    wait.WhileSuspended(
        [&] {
            for (const DueStop& due : stops) {
                stop(due.device);
            }
        },
        [&] {
            for (const DueStop& due : stops) {
                move(due.device);
            }
        });
    // A turret's report landed at a steady time; its deadline is on the wait's clock.
    auto onWaitClock = [&](Clock::time_point steady) { return steady - (Clock::now() - wait.Now()); };

    // Moves go out a little slower than they could (a gap of an eighth of
    // the last cycle after each), so the stops, sent back to back when they
    // fall due, catch up after any hiccup instead of carrying it to every
    // later turret.
    std::size_t next = 0;
    Clock::time_point nextMove = wait.Now();
    while (next < results.devices.size() || !stops.empty()) {
        if (!wait.Until(wait.Now())) {
            results.cancelled = true;
            break;
        }
        const Clock::time_point now = wait.Now();
        if (!stops.empty() && stops.front().start <= now) {
            stop(stops.front().device);
            stops.pop_front();
            continue;
        }
        if (next < results.devices.size() && nextMove <= now) {
            move(next);
            const DeviceResult& device = results.devices[next];
            if (device.command.openError == 0) { // it may be moving: it gets a stop, whatever else failed
                stops.push_back({next, onWaitClock(device.command.reportLanded) + duration});
            }
            nextMove = wait.Now() + (Clock::now() - device.command.started) / 8;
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
    wait.WhileSuspended({}, {});
    for (const DueStop& due : stops) {
        stop(due.device);
    }
    return results;
}

} // namespace korvel::tools
