// The signals after which a turret our tool set moving still gets its stop:
// SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE; a SIGHUP, SIGINT or SIGQUIT
// the process was started to ignore (nohup, a background job) stays ignored.
// (SIGKILL cannot be caught; it leaves the turret moving.)
#pragma once

#include "TimedMove.h"

#include <csignal>

namespace korvel::tools {

// Blocks those signals for the calling thread at construction (before the
// first move, and before any other thread starts, which inherits the mask)
// and waits for them with sigtimedwait. They stay blocked afterwards, so the
// process ends through its own exit path, after the stops.
class SignalWait : public Wait {
public:
    SignalWait();
    bool Until(Clock::time_point deadline) override;
    int Signal() const { return signal_; } // the signal that came, 0 none
    // The signals it waits for; what else the process inherited blocked is not among them.
    const sigset_t& Signals() const { return signals_; }

private:
    sigset_t signals_;
    int signal_ = 0;
};

} // namespace korvel::tools
