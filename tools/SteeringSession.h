// Steering a turret from the terminal with the arrow keys until Enter or Esc.
#pragma once

#include "HeldSteering.h"

#include <csignal>
#include <functional>

namespace korvel::tools {

struct SteeringOutcome {
    bool save = false;   // Enter; else Esc, a signal, a closed terminal or a failed send
    int signal = 0;      // the signal that ended it, 0 for none
    int failure = 0;     // the send's non-zero status that ended it
    bool hangup = false; // the terminal went away
    long rightMs = 0;
    long upMs = 0;
};

// Runs the keys of terminal fd (already a terminal) through HeldSteering,
// sending each motion with send (0: it landed, else a status that ends the
// session). Puts the terminal in raw mode and restores it however the
// session ends, and sends a stop when it ends moving. The signals in
// `signals` must already be blocked; any of them ends the session. Progress
// goes to `progress` (a terminal too, e.g. stderr).
SteeringOutcome SteerFromTerminal(int fd, int progress, const sigset_t& signals,
                                  const std::function<int(Steer)>& send);

} // namespace korvel::tools
