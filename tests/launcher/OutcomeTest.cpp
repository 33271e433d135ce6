// What a command cycle's report means: the outcome and the message.
#include "Outcome.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using korvel::AttachedLauncher;
using korvel::tools::CommandResults;
using korvel::tools::DeviceResult;
using korvel::tools::Outcome;

// The cycle in which everything worked: both preambles moved their 8 bytes and the report its 64.
// In these fields a value from 0 up is a byte count and a negative one an errno with its sign
// turned.
CycleReport Landed()
{
    CycleReport cycle;
    cycle.preambleA = 8;
    cycle.preambleB = 8;
    cycle.report = 64;
    return cycle;
}

AttachedLauncher Launcher()
{
    AttachedLauncher launcher;
    // Bus 1 and address 3, in step with the node below. Messages show them as 001/003.
    launcher.id = {1, 3};
    launcher.portPath = "1-1.4";
    launcher.node = "/dev/bus/usb/001/003";
    return launcher;
}

DeviceResult Sent(const CycleReport& command)
{
    // The first flag says that the command was sent, the second that a stop belongs to it. Here
    // there is none, so the last field stays empty.
    return DeviceResult{Launcher(), true, command, false, {}};
}

DeviceResult Timed(const CycleReport& command, const CycleReport& stop)
{
    return DeviceResult{Launcher(), true, command, true, stop};
}

TEST(Outcome, FromWhatTheCyclesMet)
{
    // Starts from a landed cycle and changes only what the case is about, so each report below
    // differs from success just where it says.
    auto with = [](auto change) {
        CycleReport cycle = Landed();
        change(cycle);
        return cycle;
    };
    // Steps that the kernel refuses on any desktop (the HID driver is bound
    // while the configuration is set) do not make a landed command fail.
    const CycleReport desktop = with([](CycleReport& c) {
        c.configuration = -EBUSY;
        c.driverDetached = true;
        c.release = -ENODEV;
    });
    const CycleReport noAccess = with([](CycleReport& c) {
        // openError holds a positive errno, unlike the step results on the next line, which are
        // negative.
        c.openError = EACCES;
        c.configuration = c.claim = c.preambleA = c.preambleB = c.report = c.release = -EBADF;
    });
    const CycleReport readOnly = with([](CycleReport& c) {
        // The open itself succeeded here and each later step was refused, which still has to count
        // as a lack of permission.
        c.configuration = c.claim = c.preambleA = c.preambleB = c.report = c.release = -EPERM;
    });
    // The transfer fields keep their landed values, so the case passes only if the open error is
    // looked at before them.
    const CycleReport unplugged = with([](CycleReport& c) { c.openError = ENOENT; });
    const CycleReport heldElsewhere = with([](CycleReport& c) {
        c.claim = -EBUSY;
        c.preambleA = c.preambleB = c.report = -EBUSY;
    });
    const CycleReport stalled = with([](CycleReport& c) { c.report = -EPIPE; });
    const CycleReport preambleTimeout = with([](CycleReport& c) { c.preambleB = -ETIMEDOUT; });
    // 32 of 64 bytes is no negative error, yet the command did not land. The message is expected
    // to call it EIO.
    const CycleReport shortReport = with([](CycleReport& c) { c.report = 32; });
    const CycleReport pulledMidway = with([](CycleReport& c) { c.report = c.release = -ENODEV; });

    struct Case {
        const char* name;
        DeviceResult result;
        Outcome outcome;
        std::vector<const char*> says; // pieces of the message, in order
    };
    // Two rows fix what takes precedence. A command that was not sent is Ok even though its cycle
    // holds errors, and if both move and stop failed the move decides: Busy, not Gone.
    const Case cases[] = {
        {"landed on a desktop", Sent(desktop), Outcome::Ok, {}},
        {"timed, both landed", Timed(desktop, Landed()), Outcome::Ok, {}},
        {"not sent (stopped early)", DeviceResult{Launcher(), false, noAccess, false, {}}, Outcome::Ok, {}},
        {"no permission to open",
         Sent(noAccess),
         Outcome::NoPermission,
         {"launcher 1-1.4 (001/003): ", "no permission", "/dev/bus/usb/001/003", "EACCES", "udev rule"}},
        {"opened read-only", Sent(readOnly), Outcome::NoPermission, {"EPERM", "udev rule"}},
        {"unplugged", Sent(unplugged), Outcome::Gone, {"went away before the command landed", "ENOENT"}},
        {"claimed by another program",
         Sent(heldElsewhere),
         Outcome::Busy,
         {"busy", "another program", "claiming interface 1: EBUSY"}},
        {"stall", Sent(stalled), Outcome::Gone, {"the command report failed", "EPIPE", "may not have taken"}},
        {"preamble timeout", Sent(preambleTimeout), Outcome::Gone, {"the second preamble", "ETIMEDOUT"}},
        {"short report", Sent(shortReport), Outcome::Gone, {"the command report", "EIO"}},
        {"pulled during the cycle", Sent(pulledMidway), Outcome::Gone, {"went away", "ENODEV"}},
        {"stop could not open",
         Timed(Landed(), unplugged),
         Outcome::Gone,
         {"went away before its stop landed", "ENOENT", "may still be moving"}},
        {"stop stalled",
         Timed(Landed(), stalled),
         Outcome::Gone,
         {"its stop", "EPIPE", "may still be moving"}},
        {"move failed first", Timed(heldElsewhere, unplugged), Outcome::Busy, {"busy"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(korvel::tools::OutcomeOf(c.result), c.outcome);
        const std::string message = korvel::tools::Describe(c.result);
        // A message is expected exactly when the case lists pieces for it, so the Ok cases must
        // stay silent.
        EXPECT_EQ(message.empty(), c.says.empty()) << message;
        std::size_t at = 0;
        for (const char* piece : c.says) {
            // Searches on from the piece before, which checks their order too.
            at = message.find(piece, at);
            ASSERT_NE(at, std::string::npos) << "'" << piece << "' in: " << message;
        }
    }
}

TEST(Outcome, SeveralLaunchersTellEachFailureAndTheFirstOnesStatus)
{
    CycleReport unplugged = Landed();
    unplugged.openError = ENOENT;
    CycleReport denied = Landed();
    denied.openError = EACCES;
    CommandResults results;
    // Failures at positions 1 and 3 with successes around them: both must be told, and the outcome
    // is the Gone of position 1, not the NoPermission of position 3.
    results.devices = {Sent(Landed()), Sent(unplugged), Sent(Landed()), Sent(denied)};
    // With no port path known, the message must fall back to the bus address alone, without
    // brackets.
    results.devices[3].launcher.portPath = "";

    const auto summary = korvel::tools::Summarize(results);
    EXPECT_EQ(summary.outcome, Outcome::Gone);
    // Guards the two indexes below.
    ASSERT_EQ(summary.messages.size(), 2u);
    EXPECT_NE(summary.messages[0].find("went away"), std::string::npos);
    // rfind with position 0 can match only at the very start, so this checks that the message
    // begins with the text.
    EXPECT_EQ(summary.messages[1].rfind("launcher 001/003: no permission", 0), 0u) << summary.messages[1];
}

} // namespace
