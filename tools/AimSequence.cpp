/*
 * Aims turrets by time alone: a drive left and down gives a known starting point, then the stored
 * times right and up lead to the target. The steps run through one Sequence, which hands each step
 * only to the launchers that came through the one before and goes no further once cancelled or out
 * of launchers. Every step's results are kept, and the functions at the end reduce them to one
 * outcome per launcher and one for the run.
 */
#include "AimSequence.h"

#include <algorithm>
#include <chrono>

namespace korvel::tools {

namespace {

// The order is left, right, up, down, so Flags(true, false, false, true) drives into the park
// corner.
LauncherFlags Flags(bool left, bool right, bool up, bool down)
{
    LauncherFlags flags;
    flags.left = left;
    flags.right = right;
    flags.up = up;
    flags.down = down;
    return flags;
}

// The launchers that took every cycle of the step.
std::vector<AttachedLauncher> Survivors(const CommandResults& step)
{
    // A launcher that was sent no command is dropped like one that failed: its turret is no longer
    // where the next step assumes.
    std::vector<AttachedLauncher> launchers;
    for (const DeviceResult& device : step.devices) {
        if (device.commandSent && OutcomeOf(device) == Outcome::Ok) {
            launchers.push_back(device.launcher);
        }
    }
    return launchers;
}

// Holds its own shrinking copy of the launchers but only a reference to the wait, which must
// outlive it. Once Going is false it stays false, and later calls send nothing.
class Sequence {
public:
    Sequence(const std::vector<AttachedLauncher>& launchers, Wait& wait) : launchers_(launchers), wait_(wait)
    {
    }

    // False when the sequence cannot go on: cancelled, or no launcher left.
    bool Move(const LauncherFlags& flags, long ms)
    {
        // A move of no length sends nothing and records no step, but still tells the caller
        // whether to go on.
        if (ms <= 0) {
            return Going();
        }
        if (!Going()) {
            return false;
        }
        results_.steps.push_back(MoveFor(launchers_, flags, std::chrono::milliseconds(ms), wait_));
        return Took();
    }

    bool Send(const LauncherFlags& flags)
    {
        if (!Going()) {
            return false;
        }
        // Waiting until the present moment takes no time and serves only to ask whether a cancel
        // has come in since the last step.
        if (!wait_.Until(wait_.Now())) { // no shot after a Ctrl-C
            results_.cancelled = true;
            return false;
        }
        results_.steps.push_back(SendOnce(launchers_, flags));
        return Took();
    }

    SequenceResults Results() const { return results_; }

private:
    bool Going() const { return !results_.cancelled && !launchers_.empty(); }

    // Judges the step just added, so it may be called only after a push_back.
    bool Took()
    {
        results_.cancelled = results_.steps.back().cancelled;
        launchers_ = Survivors(results_.steps.back());
        return Going();
    }

    std::vector<AttachedLauncher> launchers_;
    Wait& wait_;
    SequenceResults results_;
};

} // namespace

// A given value wins over the stored one, and that over the default. It is passed on unchecked; at
// 0 or less, Move skips the parking.
long ParkMs(const TargetStore& store, std::optional<long> given)
{
    if (given) {
        return *given;
    }
    return store.parkMs ? *store.parkMs : kDefaultParkMs;
}

// An empty string means no conflict. One launcher at another port is enough: a target bound to 1-2
// with launchers at 1-2 and 3-1 is refused, naming 3-1.
std::string BindingConflict(const AimTarget& target, const std::vector<AttachedLauncher>& launchers)
{
    if (target.launcher.empty()) {
        return "";
    }
    for (const AttachedLauncher& launcher : launchers) {
        if (launcher.portPath != target.launcher) {
            return "target '" + target.name + "' belongs to the launcher at port " + target.launcher +
                   ", not to " + LauncherName(launcher);
        }
    }
    return "";
}

SequenceResults Park(const std::vector<AttachedLauncher>& launchers, long parkMs, Wait& wait)
{
    Sequence sequence(launchers, wait);
    sequence.Move(Flags(true, false, false, true), parkMs);
    return sequence.Results();
}

SequenceResults Aim(const std::vector<AttachedLauncher>& launchers, long parkMs, const AimTarget& target,
                    bool fire, Wait& wait)
{
    Sequence sequence(launchers, wait);
    // Both axes run together for the shorter time, then the longer one runs on alone. With right
    // 300 and up 500 that is 300 ms right and up, then 200 ms up. With equal times the rest is 0
    // and the last move sends nothing.
    const long both = std::min(target.rightMs, target.upMs);
    const bool panLonger = target.rightMs > target.upMs;
    const bool going = sequence.Move(Flags(true, false, false, true), parkMs) &&
                       sequence.Move(Flags(false, true, true, false), both) &&
                       sequence.Move(Flags(false, panLonger, !panLonger, false),
                                     std::max(target.rightMs, target.upMs) - both);
    // Reached with going true only if no move was cancelled and a launcher is left; the shot goes
    // to those still in the sequence.
    if (going && fire) {
        LauncherFlags shot;
        shot.fire = true;
        sequence.Send(shot);
    }
    return sequence.Results();
}

// Returns the first failure of this launcher in step order. Its message may be null; on Ok it is
// cleared. An id found in no step also counts as Ok.
Outcome OutcomeOf(const SequenceResults& results, const LauncherId& id, std::string* message)
{
    for (const CommandResults& step : results.steps) {
        for (const DeviceResult& device : step.devices) {
            if (device.launcher.id != id) {
                continue;
            }
            const Outcome outcome = OutcomeOf(device);
            if (outcome != Outcome::Ok) {
                if (message != nullptr) {
                    *message = Describe(device);
                }
                return outcome;
            }
        }
    }
    if (message != nullptr) {
        message->clear();
    }
    return Outcome::Ok;
}

// Each launcher is judged once over all steps, in order of first appearance. If the second and
// third of three fail, the outcome is the second's and both messages are kept.
Summary Summarize(const SequenceResults& results)
{
    Summary summary;
    std::vector<LauncherId> seen;
    for (const CommandResults& step : results.steps) {
        for (const DeviceResult& device : step.devices) {
            // Without this a launcher that took part in three steps would have its failure listed
            // three times.
            if (std::find(seen.begin(), seen.end(), device.launcher.id) != seen.end()) {
                continue;
            }
            seen.push_back(device.launcher.id);
            std::string message;
            const Outcome outcome = OutcomeOf(results, device.launcher.id, &message);
            if (outcome == Outcome::Ok) {
                continue;
            }
            if (summary.outcome == Outcome::Ok) {
                summary.outcome = outcome;
            }
            summary.messages.push_back(message);
        }
    }
    return summary;
}

} // namespace korvel::tools
