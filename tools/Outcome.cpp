/*
 * Turns the raw results of transfer cycles into outcomes, messages and an exit status. A failed
 * cycle is first reduced to one cause, a step and its errno, and both the outcome and the wording
 * come from that cause, so they agree. A device's command is judged before its stop, and Summarize
 * gathers the devices into what ExitStatus reads.
 */
#include "Outcome.h"

#include <cerrno>
#include <cstring>

namespace korvel::tools {

namespace {

Outcome OutcomeOfErrno(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return Outcome::NoPermission;
    case EBUSY:
        return Outcome::Busy;
    // Every other errno ends up here, so an unplugged launcher (ENODEV) and a failed or short
    // transfer (EIO) share one outcome; Explain tells them apart in words.
    default:
        return Outcome::Gone;
    }
}

// errno of a libusb result: -errno, or a short transfer.
int ErrnoOf(int result, int expected)
{
    // With 8 bytes expected, 8 gives 0, 5 gives EIO and -19 gives 19 (ENODEV).
    return result < 0 ? -result : result != expected ? EIO : 0;
}

struct Failure {
    const char* step = nullptr; // nullptr: nothing failed
    int error = 0;
};

// The transfer that failed first, if any.
Failure FailedTransfer(const CycleReport& cycle)
{
    // Checked in sequence, so when several transfers failed the earliest one is named.
    if (int e = ErrnoOf(cycle.preambleA, LAUNCHER_PREAMBLE_SIZE)) {
        return {"the first preamble", e};
    }
    if (int e = ErrnoOf(cycle.preambleB, LAUNCHER_PREAMBLE_SIZE)) {
        return {"the second preamble", e};
    }
    if (int e = ErrnoOf(cycle.report, LAUNCHER_REPORT_SIZE)) {
        return {"the command report", e};
    }
    return {};
}

// Why a cycle did not land: the open, else a refused claim (what made the
// transfers fail), else the first failed transfer.
Failure Cause(const CycleReport& cycle)
{
    if (cycle.openError != 0) {
        return {"open", cycle.openError};
    }
    const Failure transfer = FailedTransfer(cycle);
    // A refused claim counts only when a transfer failed too; if all three went through, the cycle
    // landed regardless.
    if (transfer.step != nullptr && cycle.claim < 0) {
        return {"claiming interface 1", -cycle.claim};
    }
    return transfer;
}

std::string ErrnoText(int error)
{
    // strerrorname_np gives null for a number it does not know, hence the fallback. EBUSY reads
    // "EBUSY, Device or resource busy".
    const char* name = strerrorname_np(error);
    return std::string(name != nullptr ? name : "errno " + std::to_string(error)) + ", " +
           std::strerror(error);
}

// What one failed cycle means for the turret.
std::string Explain(const AttachedLauncher& launcher, const CycleReport& cycle, bool isStop)
{
    // Call this only for a cycle that did not land: otherwise step is null, and building a string
    // from it below is undefined.
    const Failure cause = Cause(cycle);
    const std::string what = isStop ? "its stop" : "the command";
    const std::string detail = " (" + std::string(cause.step) + ": " + ErrnoText(cause.error) + ")";
    const std::string moving = isStop ? "; it may still be moving" : "";
    switch (OutcomeOfErrno(cause.error)) {
    case Outcome::NoPermission:
        return "no permission to use " + launcher.node + detail + " for " + what + moving +
               "; install the udev rule 70-korvel.rules (README, \"Access without root\") and plug the "
               "launcher in again";
    case Outcome::Busy:
        return "busy: another program holds it" + detail + "; " + what + " did not land" + moving +
               ". End that program and try again";
    default:
        // An open that failed for neither permission nor busy, or ENODEV at any step, is told as a
        // departure; other errors name the failing step.
        if (cycle.openError != 0 || cause.error == ENODEV) {
            return "went away before " + what + " landed" + detail + moving;
        }
        return std::string(cause.step) + (isStop ? " of its stop" : "") + " failed (" +
               ErrnoText(cause.error) + ")" + (isStop ? moving : "; it may not have taken the command");
    }
}

} // namespace

bool Landed(const CycleReport& cycle)
{
    return cycle.openError == 0 && FailedTransfer(cycle).step == nullptr;
}

Outcome OutcomeOf(const CycleReport& cycle)
{
    return Landed(cycle) ? Outcome::Ok : OutcomeOfErrno(Cause(cycle).error);
}

Outcome OutcomeOf(const DeviceResult& result)
{
    // A failed command hides the stop's result. When neither cycle was run, the device counts as
    // Ok.
    if (result.commandSent && !Landed(result.command)) {
        return OutcomeOf(result.command);
    }
    if (result.stopSent) {
        return OutcomeOf(result.stop);
    }
    return Outcome::Ok;
}

std::string LauncherName(const AttachedLauncher& launcher)
{
    const std::string busAddress = BusAddressText(launcher.id);
    return launcher.portPath.empty() ? busAddress : launcher.portPath + " (" + busAddress + ")";
}

std::string AccessText(const AttachedLauncher& launcher)
{
    switch (launcher.access) {
    case Access::Ok:
        return "ok";
    case Access::NoPermission:
        return "no permission";
    case Access::Busy:
        return "busy";
    case Access::KernelDriver:
        return "kernel driver " + launcher.driver;
    }
    return "?";
}

std::string Describe(const DeviceResult& result)
{
    const std::string name = "launcher " + LauncherName(result.launcher) + ": ";
    // Same order as OutcomeOf, so the message explains the very cycle that set the outcome.
    if (result.commandSent && !Landed(result.command)) {
        return name + Explain(result.launcher, result.command, false);
    }
    if (result.stopSent && !Landed(result.stop)) {
        return name + Explain(result.launcher, result.stop, true);
    }
    return "";
}

Summary Summarize(const CommandResults& results)
{
    Summary summary;
    for (const DeviceResult& device : results.devices) {
        const Outcome outcome = OutcomeOf(device);
        if (outcome == Outcome::Ok) {
            continue;
        }
        // Later failures add their message but leave the outcome alone: Busy followed by Gone
        // stays Busy.
        if (summary.outcome == Outcome::Ok) {
            summary.outcome = outcome;
        }
        summary.messages.push_back(Describe(device));
    }
    return summary;
}

int ExitStatus(const Summary& summary, int signal)
{
    // A failure outranks the signal: SIGINT (2) gives 130 on its own, but 4 when a launcher was
    // also busy.
    if (summary.outcome != Outcome::Ok) {
        return static_cast<int>(summary.outcome);
    }
    return signal != 0 ? 128 + signal : 0;
}

} // namespace korvel::tools
