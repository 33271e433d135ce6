// Sending a command to resolved launchers: once, or as a move timed per
// launcher that always ends with a stop to exactly those launchers.
//
// USB work runs on the calling thread; keep every call on one thread (libusb
// 0.1 has one device list per process). Only a Wait may be told from
// elsewhere to stop early.
#pragma once

#include "AttachedLaunchers.h"
#include "Outcome.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace korvel::tools {

using Clock = std::chrono::steady_clock;

// How a timed move waits for its deadlines, and how it learns to stop early.
class Wait {
public:
    virtual ~Wait() = default;
    // True when deadline has come; false as soon as an early stop is wanted
    // (and from then on). A deadline in the past only asks "stop now?".
    virtual bool Until(Clock::time_point deadline) = 0;
};

// A Wait that another thread cancels (a daemon's shutdown or a newer command).
class CancellableWait : public Wait {
public:
    bool Until(Clock::time_point deadline) override;
    void Cancel();
    bool Cancelled() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool cancelled_ = false;
};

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
