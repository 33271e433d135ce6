#include "TimedMove.h"

#include <deque>

namespace korvel::tools {

bool CancellableWait::Until(Clock::time_point deadline)
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_until(lock, deadline, [this] { return cancelled_; });
    return !cancelled_;
}

void CancellableWait::Cancel()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cancelled_ = true;
    }
    changed_.notify_all();
}

bool CancellableWait::Cancelled() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return cancelled_;
}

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
    // another and every cycle takes about as long, so deadlines come in order.
    struct DueStop {
        std::size_t device;
        Clock::time_point start;
    };
    std::deque<DueStop> stops;
    auto stop = [&](std::size_t i) {
        results.devices[i].stop = RunCommandCycle(results.devices[i].launcher.id, LauncherFlags{});
        results.devices[i].stopSent = true;
    };

    std::size_t next = 0;
    while (next < results.devices.size() || !stops.empty()) {
        if (!wait.Until(Clock::now())) {
            results.cancelled = true;
            break;
        }
        if (!stops.empty() && stops.front().start <= Clock::now()) {
            stop(stops.front().device);
            stops.pop_front();
            continue;
        }
        if (next < results.devices.size()) {
            DeviceResult& device = results.devices[next];
            device.command = RunCommandCycle(device.launcher.id, flags);
            device.commandSent = true;
            if (device.command.openError == 0) { // it may be moving: it gets a stop, whatever else failed
                stops.push_back({next, device.command.reportLanded + duration});
            }
            ++next;
            continue;
        }
        if (!wait.Until(stops.front().start)) {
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
