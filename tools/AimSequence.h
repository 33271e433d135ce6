// Aiming by time. The turret has no position sensor, so every aim starts
// from the park position: left and down together until both end stops are
// surely reached. From there a target is so many milliseconds right and up.
//
// Every step is a timed move with its stop (MoveFor), each launcher timed
// from its own landing, always to the launchers resolved at the start. A
// launcher that fails a step takes no further steps (it is not where the
// next one assumes); the others carry on. When the Wait says stop early,
// everything already moving is stopped and nothing more is sent.
#pragma once

#include "AttachedLaunchers.h"
#include "Outcome.h"
#include "TargetStore.h"
#include "TimedMove.h"

#include <optional>
#include <string>
#include <vector>

namespace korvel::tools {

// Long enough for a full sweep of each axis from wherever the turret is: a
// desk launcher pans ±135° at about 60°/s (4.5 s end to end) and tilts
// through 40° at about 20°/s (2 s); a third more for a slower motor.
constexpr long kDefaultParkMs = 6000;

// What was sent, step by step, as far as it went.
struct SequenceResults {
    std::vector<CommandResults> steps; // park, then right+up, then the remaining axis, then fire
    bool cancelled = false;            // the Wait stopped it early
};

// The park time to use: the one given, else the store's, else the default.
long ParkMs(const TargetStore& store, std::optional<long> given);

// "" when target may be aimed with these launchers, else why not: it
// belongs to another launcher than these.
std::string BindingConflict(const AimTarget& target, const std::vector<AttachedLauncher>& launchers);

// Left and down together for parkMs, then stop.
SequenceResults Park(const std::vector<AttachedLauncher>& launchers, long parkMs, Wait& wait);

// Park, then right and up together while both still move, then the remaining
// axis for the rest, stop; then fire when asked.
SequenceResults Aim(const std::vector<AttachedLauncher>& launchers, long parkMs, const AimTarget& target,
                    bool fire, Wait& wait);

// One launcher's share, by its id: Ok when every step it took landed, else
// the outcome and message of the first that did not (Ok and "" for a
// launcher that was not among them).
Outcome OutcomeOf(const SequenceResults& results, const LauncherId& id, std::string* message = nullptr);

// Over all launchers: the first failure's outcome and one message per launcher that failed.
Summary Summarize(const SequenceResults& results);

} // namespace korvel::tools
