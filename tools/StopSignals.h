// The signals after which a turret our tool set moving still gets its stop:
// every catchable one whose default ends the process (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGALRM, SIGXCPU, the real-time ones
// and the rest), and those that suspend it (SIGTSTP, SIGTTIN, SIGTTOU),
// which hold the turrets for as long as it is stopped. A signal the process
// was started to ignore (nohup, a background job) stays ignored. Left out:
// SIGKILL and SIGSTOP, which cannot be caught, and the faults (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT), which end a broken
// process at once, with its core.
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
    int Signal() const { return signal_; } // the ending signal that came, 0 none
    // Every signal it takes, the suspending ones too, for a command that ends on
    // any of them (target record); what else the process inherited blocked is not among them.
    const sigset_t& Signals() const { return all_; }

private:
    // Holds the turrets, stops the process as the signal would, and lets
    // them go on once it is continued.
    void Suspend(int signal);

    sigset_t signals_;
    sigset_t suspends_;
    sigset_t all_; // both
    int signal_ = 0;
};

} // namespace korvel::tools
