// Starting a program against the virtual launchers, and how it ended.
#pragma once

#include "VirtualUsb.h"

#include <sys/types.h>

namespace sim {

// Puts the preload and the testbed into this process's environment and
// makes its timers exact (for a child that is about to exec).
void EnterTestbed(const VirtualUsb& usb);

// Forks and runs argv[0] (searched on PATH) with the testbed's environment
// and no signal blocked; -1, said on stderr, when it cannot fork.
pid_t StartProgram(char** argv, const VirtualUsb& usb);

// The program StartProgram started last (0 before), to pass signals on to.
pid_t RunningProgram();

// The shell's convention: the exit code, or 128 + the signal.
int ExitStatus(int waitStatus);

} // namespace sim
