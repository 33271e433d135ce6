// What a command did to each launcher, as an outcome, an exit status and
// messages that name the launcher and the way out.
#pragma once

#include "AttachedLaunchers.h"

#include <string>
#include <vector>

namespace korvel::tools {

// The values are korvelctl's exit statuses.
enum class Outcome {
    Ok = 0,             // every targeted launcher got every transfer
    NoSuchLauncher = 1, // the target names no attached launcher
    BadCommandLine = 2, // nothing was sent
    NoPermission = 3,   // this user may not open the node
    Busy = 4,           // another program holds the launcher
    Gone = 5,           // the command or its stop did not land (unplugged, or a transfer failed)
};

// One launcher's share of a command.
struct DeviceResult {
    AttachedLauncher launcher;
    bool commandSent = false; // a cycle with the command was run
    CycleReport command;
    bool stopSent = false; // a timed move's stop cycle was run
    CycleReport stop;
};

// A whole command on a resolved set of launchers, in their order.
struct CommandResults {
    std::vector<DeviceResult> devices;
    bool cancelled = false; // a timed move was stopped before its time
};

// True when the open worked and all three transfers went through.
bool Landed(const CycleReport& cycle);

// Ok when it landed; else why not, from the first step that failed.
Outcome OutcomeOf(const CycleReport& cycle);

// The command's outcome, then the stop's.
Outcome OutcomeOf(const DeviceResult& result);

// "1-1.4 (001/003)", or "001/003" when sysfs names no port.
std::string LauncherName(const AttachedLauncher& launcher);

// "ok", "no permission", "busy", "kernel driver usbhid"
std::string AccessText(const AttachedLauncher& launcher);

// One line about a launcher that did not get everything ("" when it did):
// the launcher, the failing step and errno, what it means (it may still be
// moving) and the way out (the udev rule for permission).
std::string Describe(const DeviceResult& result);

struct Summary {
    Outcome outcome = Outcome::Ok;     // the first failure's, in launcher order
    std::vector<std::string> messages; // one per launcher that failed
};
Summary Summarize(const CommandResults& results);

// korvelctl's exit status: the summary's outcome when something failed,
// else 128 + signal when a signal cut the command short, else 0.
int ExitStatus(const Summary& summary, int signal);

} // namespace korvel::tools
