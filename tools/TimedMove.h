// Sending a command to resolved launchers: once, or as a move timed per
// launcher that always ends with a stop to exactly those launchers.
//
// USB work runs on the calling thread, under the launcher layer's rule for
// threads (AttachedLaunchers.h). Only a Wait may be told from elsewhere to
// stop early.
#pragma once

#include "AttachedLaunchers.h"
#include "Outcome.h"
#include "Wait.h"

#include <chrono>
#include <vector>

namespace korvel::tools {

// Another program (korvel-mqtt, say) holds a launcher only for its own
// command cycle: a cycle refused as busy is run again, three tries within
// 100 ms, as the bridge does. One whose report landed is never repeated.
constexpr int kBusyTries = 3;
constexpr std::chrono::milliseconds kBusyPause{40};
CycleReport RunCycleThroughBusy(const LauncherId& id, const LauncherFlags& flags);

// One command cycle with flags on each launcher, one after another.
CommandResults SendOnce(const std::vector<AttachedLauncher>& launchers, const LauncherFlags& flags);

// Moves each launcher with flags, one after another, and stops each one
// `duration` after its own move landed (stops are sent as their deadlines
// come, between the remaining moves). When wait says stop early, every
// launcher already moved gets its stop at once and the rest get nothing.
// A launcher whose move could not be opened gets no stop.
CommandResults MoveFor(const std::vector<AttachedLauncher>& launchers, const LauncherFlags& flags,
                       std::chrono::milliseconds duration, Wait& wait);

} // namespace korvel::tools
