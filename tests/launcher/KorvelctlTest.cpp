// korvelctl as a script uses it, against virtual launchers in this process.
#include "KorvelctlRun.h"
#include "LauncherState.h"
#include "Scenario.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

using test::Result;
using test::RunKorvelctl;
using Words = std::vector<std::string>;

// Keeps the order and any repeats, so a test compares the whole sequence a launcher got. The words
// are those of sim::DescribeReport, not of the command line: right-down arrives as "right+down".
Words Received(const sim::VirtualUsb& usb, const std::string& node)
{
    Words words;
    for (const auto& report : test::Reports(usb, node)) {
        words.push_back(sim::DescribeReport(report));
    }
    return words;
}

// "001/003" from "/dev/bus/usb/001/003"
std::string BusAddress(const std::string& node)
{
    // The last seven characters are a three-digit bus, a slash and a three-digit address. A node
    // shorter than seven characters would make the start wrap around and substr throw.
    return node.substr(node.size() - 7);
}

// Three launchers on a virtual bus of the test's own. order[i] is the launcher that korvelctl
// calls i, whatever order the nodes were added in.
class Korvelctl : public ::testing::Test {
protected:
    void SetUp() override
    {
        order = test::LauncherOrder(usb.AddLaunchers(3));
        // Tests that expect no operation at all rely on starting from an empty record.
        usb.ClearOperations();
    }
    // The leading :: is needed: inside the class this member hides the free function of the same
    // name, and the two-argument call would not compile.
    Words Received(const std::string& node) const { return ::Received(usb, node); }
    // "At least", not "exactly", because it is polled while korvelctl runs and further reports may
    // arrive between two polls.
    bool Got(const std::string& node, std::size_t reports) const
    {
        return test::Reports(usb, node).size() >= reports;
    }
    sim::VirtualUsb usb;
    std::vector<std::string> order;
};

TEST_F(Korvelctl, CountsAndSendsToTheTargetItNames)
{
    Result count = RunKorvelctl({"count"});
    EXPECT_EQ(count.status, 0);
    EXPECT_EQ(count.out, "3\n");

    EXPECT_EQ(RunKorvelctl({"right-down", "2"}).status, 0);
    EXPECT_EQ(RunKorvelctl({"fire"}).status, 0); // target 0 by default
    // The record is not cleared between the runs, so launcher 0 ends with "fire" then "left", and
    // launcher 2 with "right+down" then "left".
    EXPECT_EQ(RunKorvelctl({"left", "all"}).status, 0);
    EXPECT_EQ(Received(order[0]), (Words{"fire", "left"}));
    EXPECT_EQ(Received(order[1]), (Words{"left"}));
    EXPECT_EQ(Received(order[2]), (Words{"right+down", "left"}));
}

TEST_F(Korvelctl, TargetsByPortPathAndBusAddressReachOnlyThatLauncher)
{
    // An empty path would go to korvelctl as an empty argument and test something else, hence the
    // check.
    const std::string port = usb.PortPath(order[1]);
    ASSERT_FALSE(port.empty());
    Result r = RunKorvelctl({"right", port});
    EXPECT_EQ(r.status, 0) << r.err;
    r = RunKorvelctl({"fire", BusAddress(order[2])});
    EXPECT_EQ(r.status, 0) << r.err;
    r = RunKorvelctl({"down", "--for", "50", BusAddress(order[2]).substr(2)}); // "1/003": no leading zeros
    EXPECT_EQ(r.status, 0) << r.err;

    EXPECT_EQ(Received(order[0]), Words{});
    EXPECT_EQ(Received(order[1]), (Words{"right"}));
    // Both spellings of the bus address reached this launcher: "fire" by the padded one, then
    // "down" and its "stop" by the short one.
    EXPECT_EQ(Received(order[2]), (Words{"fire", "down", "stop"}));
}

TEST_F(Korvelctl, ForMovesThenStopsTheSameTarget)
{
    EXPECT_EQ(RunKorvelctl({"left-up", "1", "--for", "300"}).status, 0);
    // Also covers the --for=MS spelling and an option placed before the command.
    EXPECT_EQ(RunKorvelctl({"--for=100", "up", "all"}).status, 0);

    EXPECT_EQ(Received(order[0]), (Words{"up", "stop"}));
    EXPECT_EQ(Received(order[1]), (Words{"left+up", "stop", "up", "stop"}));
    EXPECT_EQ(Received(order[2]), (Words{"up", "stop"}));
    std::vector<double> times;
    // Launcher 1 took part in both runs, so its four command reports are left+up, stop, up, stop,
    // and the first two bound the 300 ms move.
    for (const sim::Operation& op : usb.Operations(order[1])) {
        if (sim::IsCommandReport(op)) {
            times.push_back(op.seconds);
        }
    }
    ASSERT_EQ(times.size(), 4u);
    // Only the lower bound is checked. A loaded machine may deliver the stop late, but it must not
    // come early.
    EXPECT_GE(times[1] - times[0], 0.3) << "stopped before the time was up";
}

// Whatever comes and goes during the wait, the stop goes to the launcher
// that moved, and only to it. Launcher 1 moves; then something happens.
struct ComeAndGo {
    const char* name;
    // Runs after launcher 1 has received its move and before korvelctl is waited for. A plain
    // function pointer is enough because the lambdas in the table capture nothing.
    void (*meanwhile)(sim::VirtualUsb& usb, const std::vector<std::string>& order);
    // The exit status expected of korvelctl: 5 if the stop cannot land, otherwise 0.
    int status;
    Words target; // what launcher 1 receives
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ComeAndGo. Without it a failing case would be printed as raw bytes.
void PrintTo(const ComeAndGo& c, std::ostream* out)
{
    *out << c.name;
}

class KorvelctlStop : public ::testing::TestWithParam<ComeAndGo> {};

TEST_P(KorvelctlStop, ReachesTheTurretThatMovedAndNoOther)
{
    sim::VirtualUsb usb;
    const std::vector<std::string> order = test::LauncherOrder(usb.AddLaunchers(3));
    usb.ClearOperations();

    // The 1500 ms leave room for the event to happen while the launcher is still moving.
    test::Running korvelctl({"left", "1", "--for", "1500"});
    // Waiting for the move's own report puts the event after the move. Acting sooner could change
    // the list before korvelctl has resolved target 1.
    ASSERT_TRUE(test::WaitFor([&] { return !test::Reports(usb, order[1]).empty(); }));
    GetParam().meanwhile(usb, order);
    const Result r = korvelctl.Finish();

    EXPECT_EQ(r.status, GetParam().status) << r.err;
    EXPECT_EQ(Received(usb, order[1]), GetParam().target);
    // Asks for the devices present now instead of using order, so that a launcher plugged in
    // during the move is checked too.
    for (const std::string& node : usb.Devnodes()) {
        EXPECT_TRUE(node == order[1] || Received(usb, node).empty()) << node << " got something";
    }
    if (GetParam().status == 5) {
        // The message must identify the launcher by port path and bus address even though it has
        // been unplugged by now.
        EXPECT_NE(r.err.find("launcher " + usb.PortPath(order[1]) + " (" + BusAddress(order[1]) + ")"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("may still be moving"), std::string::npos) << r.err;
    } else {
        EXPECT_EQ(r.err, "");
    }
}

// Unplugging launcher 0 moves the others up one place: the launcher that moved is now at position
// 0 and the former launcher 2 at position 1. A stop sent to index 1 again would reach the wrong
// one, which is what the first row would catch.
INSTANTIATE_TEST_SUITE_P(
    WhileItMoves, KorvelctlStop,
    ::testing::Values(
        ComeAndGo{"AnotherUnplugged",
                  [](sim::VirtualUsb& usb, const auto& order) { usb.Unplug(order[0]); },
                  0,
                  {"left", "stop"}},
        ComeAndGo{"OnePluggedIn", [](sim::VirtualUsb& usb, const auto&) { usb.Plug(); }, 0, {"left", "stop"}},
        ComeAndGo{"TheTargetUnplugged",
                  [](sim::VirtualUsb& usb, const auto& order) { usb.Unplug(order[1]); },
                  5,
                  {"left"}}),
    [](const ::testing::TestParamInfo<ComeAndGo>& info) { return std::string(info.param.name); });

TEST_F(Korvelctl, EveryStopSignalDuringForStopsEveryTurretThatMoved)
{
    // Each catchable signal whose default ends the process; the faults
    // (SIGSEGV and the like) end a broken process and are not taken.
    for (int signal :
         {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
          SIGXFSZ, SIGIO, SIGPWR, SIGSTKFLT, SIGRTMIN, SIGRTMIN + 5, SIGRTMAX}) {
        SCOPED_TRACE(strsignal(signal));
        usb.ClearOperations();
        // A full minute, so that the stop seen below comes from the signal and not from the move
        // running out.
        test::Running korvelctl({"left", "all", "--for", "60000"});
        // Launcher 2 is last in list order, so once it has its report the two before it have been
        // served as well.
        ASSERT_TRUE(test::WaitFor([&] { return Got(order[2], 1); }));
        korvelctl.Signal(signal);
        const Result r = korvelctl.Finish();
        // The usual shell convention, for instance 130 for SIGINT, which is 2. korvelctl has to
        // exit by itself with this value: if the signal killed it, Result::status would be -1.
        EXPECT_EQ(r.status, 128 + signal) << r.err;
        for (const std::string& node : order) {
            EXPECT_EQ(Received(node), (Words{"left", "stop"})) << node;
        }
    }
}

// Seconds from each move to the stop after it, as the turret received them.
std::vector<double> MovingTimes(const sim::VirtualUsb& usb, const std::string& node)
{
    // With "left" at 1.0, "stop" at 1.3, "left" at 2.8 and "stop" at 3.7 the result is 0.3 and
    // 0.9. A move that never gets a stop adds nothing, and a stop with no move before it is passed
    // over.
    std::vector<double> times;
    // Negative means that no move is waiting for its stop.
    double moved = -1;
    for (const sim::Operation& op : usb.Operations(node)) {
        if (!sim::IsCommandReport(op)) {
            continue;
        }
        const bool stop = sim::DescribeReport(op.control.data) == "stop";
        // A second move before the stop does not restart the clock: the turret has been moving
        // since the first.
        if (!stop && moved < 0) {
            moved = op.seconds;
        } else if (stop && moved >= 0) {
            times.push_back(op.seconds - moved);
            moved = -1;
        }
    }
    return times;
}

// Ctrl-Z and its kin: the turrets stop before the job does; after fg they
// move on for what was left, so that they moved for the time asked in all.
TEST_F(Korvelctl, ASuspendedMoveHoldsTheTurretsAndGoesOnForWhatWasLeftOfIt)
{
    for (int signal : {SIGTSTP, SIGTTIN, SIGTTOU}) {
        SCOPED_TRACE(strsignal(signal));
        usb.ClearOperations();
        test::Running korvelctl({"left", "all", "--for", "1200"}, test::Group::Own); // a shell's job
        ASSERT_TRUE(test::WaitFor([&] { return Got(order[2], 1); }));
        // Uses up about 300 of the 1200 ms, which leaves about 900 for after the resume.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        korvelctl.Signal(signal);
        // Once the process is stopped it can send nothing more, so the stops checked next must
        // have gone out before it suspended itself.
        ASSERT_TRUE(test::WaitFor([&] { return korvelctl.Stopped(); })) << "the job was not suspended";
        for (const std::string& node : order) {
            EXPECT_EQ(Received(node), (Words{"left", "stop"})) << node << " was not held";
        }
        // If the move's end were a fixed point in time, it would have passed by the resume, and
        // the times added up below would come to about 0.3 s instead of 1.2.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // longer than the whole move
        for (const std::string& node : order) {
            EXPECT_EQ(Received(node), (Words{"left", "stop"})) << node << " got a command while suspended";
        }
        korvelctl.Signal(SIGCONT);
        const Result r = korvelctl.Finish();
        EXPECT_EQ(r.status, 0) << r.err;
        for (const std::string& node : order) {
            EXPECT_EQ(Received(node), (Words{"left", "stop", "left", "stop"})) << node;
            const std::vector<double> times = MovingTimes(usb, node);
            // One stretch before the suspension and one after it. The ASSERT guards the two
            // indexes on the next line.
            ASSERT_EQ(times.size(), 2u) << node;
            // Checked from both sides: restarting the full 1200 ms after the resume would give
            // about 1.5 s and fail as well.
            EXPECT_NEAR(times[0] + times[1], 1.2, 0.1) << node << ": moved " << times[0] << " + " << times[1];
        }
    }
}

// Under nohup (or in a script's background job, for SIGINT) the signal was
// meant to leave the move alone: it runs its course and still gets its stop.
TEST_F(Korvelctl, AStopSignalItWasStartedToIgnoreLetsTheMoveRunItsCourse)
{
    for (int signal : {SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        usb.ClearOperations();
        struct sigaction ignore = {};
        struct sigaction saved = {};
        ignore.sa_handler = SIG_IGN;
        // An ignored signal stays ignored across exec, so korvelctl starts with the same setting
        // nohup would give it.
        sigaction(signal, &ignore, &saved);
        // Taken before the start, so the time measured includes korvelctl's own startup and cannot
        // come out shorter than the move.
        const auto started = std::chrono::steady_clock::now();
        test::Running korvelctl({"left", "all", "--for", "1500"});
        // Running starts the child in its constructor, so the child already has the setting and
        // the test process can take its own back. Left in place, it would carry over into later
        // tests and their children.
        sigaction(signal, &saved, nullptr);
        ASSERT_TRUE(test::WaitFor([&] { return Got(order[2], 1); }));
        korvelctl.Signal(signal);
        const Result r = korvelctl.Finish();
        EXPECT_EQ(r.status, 0) << r.err;
        // Shows that the signal did not cut the move short. The reports alone would look the same
        // if it had.
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
        for (const std::string& node : order) {
            EXPECT_EQ(Received(node), (Words{"left", "stop"})) << node;
        }
    }
}

// Each failure from what causes it on a desk, to launcher 1 of `all`: the
// others still get their command, and the cycle still ends with the release.
struct Failure {
    const char* name;
    // Called a second time before the --quiet run if again is true, so such a cause must work
    // twice on the same node.
    void (*cause)(sim::VirtualUsb& usb, const std::string& node);
    int status;
    std::vector<std::string> says; // after "launcher PORT (BUS/ADDR): ", in order
    // If false, the test does not look at the failing launcher's cycles at all.
    bool opened;                   // the failing launcher's cycle got past the open
    bool again = true;             // the cause can be set up once more, for --quiet
    // More than 1 only where korvelctl tries again, which the table expects for a busy claim and
    // not for a stall or a timeout.
    std::size_t tries = 1;         // command cycles on the failing launcher
};

void PrintTo(const Failure& f, std::ostream* out)
{
    *out << f.name;
}

class KorvelctlFailure : public ::testing::TestWithParam<Failure> {};

TEST_P(KorvelctlFailure, HasItsStatusAndSaysWhatHappened)
{
    sim::VirtualUsb usb;
    const std::vector<std::string> order = test::LauncherOrder(usb.AddLaunchers(3));
    usb.ClearOperations();
    // The failing launcher is the middle one, so launcher 0 shows that earlier commands went out
    // and launcher 2 that the run went on after the failure.
    GetParam().cause(usb, order[1]);

    const Result r = RunKorvelctl({"up", "all"});

    EXPECT_EQ(r.status, GetParam().status);
    // Finds the start of the message, program name included. The search for the pieces begins
    // here.
    std::size_t at =
        r.err.find("korvelctl: launcher " + usb.PortPath(order[1]) + " (" + BusAddress(order[1]) + "): ");
    ASSERT_NE(at, std::string::npos) << r.err;
    for (const std::string& piece : GetParam().says) {
        // Each search starts where the last piece was found, so the pieces must appear in the
        // order of the table.
        at = r.err.find(piece, at);
        ASSERT_NE(at, std::string::npos) << "'" << piece << "' in: " << r.err;
    }
    // One line per failing launcher, even if it was tried three times.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(Received(usb, order[0]), Words{"up"});
    EXPECT_EQ(Received(usb, order[2]), Words{"up"});
    const std::vector<sim::Session> cycles = test::Cycles(usb, order[1]);
    if (GetParam().opened) {
        ASSERT_EQ(cycles.size(), GetParam().tries);
        for (const sim::Session& cycle : cycles) {
            // Holds for each try, including those whose claim was refused.
            EXPECT_EQ(cycle.back().kind, sim::OpKind::Release);
        }
    }

    if (!GetParam().again) {
        return;
    }
    // The first run may have used the fault up, as with the single stall, so it is set up afresh.
    GetParam().cause(usb, order[1]);
    // --quiet silences the message and leaves the status alone, so a script can still tell the
    // failures apart.
    const Result quiet = RunKorvelctl({"up", "all", "--quiet"});
    EXPECT_EQ(quiet.status, GetParam().status);
    EXPECT_EQ(quiet.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    OnTheDesk, KorvelctlFailure,
    // The node refuses write access: libusb falls back to a read-only file,
    // which usbfs refuses with EPERM.
    ::testing::Values(Failure{"OpenRefused",
                              [](sim::VirtualUsb& usb, const std::string& node) {
                                  usb.InjectFault(node, {sim::OpKind::Open, EACCES, true});
                              },
                              3,
                              {"no permission", "/dev/bus/usb/", "EPERM", "udev rule"},
                              false},
                      Failure{"ClaimedByAnotherProgram",
                              [](sim::VirtualUsb& usb, const std::string& node) { usb.HoldClaim(node, 1); },
                              4,
                              {"busy", "another program", "EBUSY"},
                              true,
                              true,
                              3},
                      Failure{"GoneBeforeItsCommand",
                              [](sim::VirtualUsb& usb, const std::string& node) {
                                  // The launcher is still there when korvelctl lists the devices
                                  // and gone when it is to be opened. It cannot be unplugged
                                  // twice, so this row has no --quiet run.
                                  usb.UnplugAfterEnumeration(node);
                              },
                              5,
                              {"went away before the command landed"},
                              false,
                              false},
                      Failure{"Stall",
                              [](sim::VirtualUsb& usb, const std::string& node) {
                                  usb.InjectFault(node, {sim::OpKind::Control, EPIPE});
                              },
                              5,
                              {"the first preamble failed", "EPIPE"},
                              true},
                      Failure{"Timeouts",
                              [](sim::VirtualUsb& usb, const std::string& node) {
                                  usb.InjectFault(node, {sim::OpKind::Control, ETIMEDOUT, true});
                              },
                              5,
                              {"the first preamble failed", "ETIMEDOUT"},
                              true}),
    [](const ::testing::TestParamInfo<Failure>& info) { return std::string(info.param.name); });

// Not the worst, not the last: the first failure in launcher order.
// Another program's command cycle holds the launcher for a moment (the
// bridge steering it, say): korvelctl tries again, and its command lands.
TEST_F(Korvelctl, AMomentarilyBusyLauncherIsTriedAgain)
{
    // A bare stop and a timed move, so that both ways of sending are seen to try again.
    for (const std::vector<std::string>& args :
         {Words{"stop", "all"}, Words{"left", "all", "--for", "100"}}) {
        SCOPED_TRACE(args[0]);
        usb.ClearOperations();
        for (int i = 0; i < 2; ++i) { // the first two tries of launcher 1
            // Each fault refuses one claim. Two are used up by the first two tries, and the third
            // try succeeds, which is also the number of tries after which a lasting claim counts
            // as busy.
            usb.InjectFault(order[1], {sim::OpKind::Claim, EBUSY});
        }
        const Result r = RunKorvelctl(args);
        EXPECT_EQ(r.status, 0) << r.err;
        // A failure that a later try made good is not mentioned.
        EXPECT_EQ(r.err, "");
        // The refused tries sent no report, so the command appears once and not three times.
        EXPECT_EQ(Received(order[1]), args[0] == "stop" ? Words{"stop"} : (Words{"left", "stop"}));
    }
}

TEST_F(Korvelctl, SeveralFailuresAreEachToldAndTheFirstSetsTheStatus)
{
    // Launcher 0's stall stands for status 5 and launcher 2's held claim for 4. The exit status
    // must be the 5, since launcher 0 comes first.
    usb.InjectFault(order[0], {sim::OpKind::Control, EPIPE});
    usb.HoldClaim(order[2], 1);

    const Result r = RunKorvelctl({"left", "all", "--for", "20"});

    EXPECT_EQ(r.status, 5);
    const std::size_t first = r.err.find("launcher " + usb.PortPath(order[0]));
    const std::size_t second = r.err.find("launcher " + usb.PortPath(order[2]));
    ASSERT_NE(first, std::string::npos) << r.err;
    ASSERT_NE(second, std::string::npos) << r.err;
    EXPECT_LT(first, second);
    // Searching from the second launcher's name ties "busy" to its message and not to launcher
    // 0's.
    EXPECT_NE(r.err.find("busy", second), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("launcher " + usb.PortPath(order[1])), std::string::npos) << r.err;
    // The launcher between the two failures gets both its move and its stop.
    EXPECT_EQ(Received(order[1]), (Words{"left", "stop"}));
}

TEST_F(Korvelctl, ListTellsWhoHoldsEachLauncher)
{
    usb.HoldClaim(order[0], 1);
    sim::DeviceDescription bound;
    bound.driver0 = bound.driver1 = "usbhid";
    // Plugged in after SetUp, so this fourth launcher is not in order and its node is kept
    // separately.
    const std::string hid = usb.Plug(bound);

    const Result text = RunKorvelctl({"list"});
    EXPECT_EQ(text.status, 0);
    const struct {
        std::string node;
        std::string access;
    } expected[] = {{order[0], "busy"}, {order[1], "ok"}, {hid, "kernel driver usbhid"}};
    for (const auto& e : expected) {
        // The two spaces are the gap before the access column.
        const std::size_t at = text.out.find(BusAddress(e.node) + "  ");
        ASSERT_NE(at, std::string::npos) << text.out;
        // The address takes seven characters and the gap two, so the access text starts at + 9 and
        // runs to the end of the line. In "001/003  busy" that leaves "busy".
        EXPECT_EQ(text.out.substr(at + 9, text.out.find('\n', at) - at - 9), e.access) << text.out;
    }
    const Result json = RunKorvelctl({"list", "--json"});
    // Matched as plain text, so the JSON has to be compact, with no space after the colon.
    EXPECT_NE(json.out.find("\"access\":\"kernel driver usbhid\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"access\":\"busy\""), std::string::npos) << json.out;
}

TEST_F(Korvelctl, ATargetThatNamesNoLauncherSaysSoAndSendsNothing)
{
    // One target of each kind: a position, a port path and a bus address. All are well formed, so
    // the status is 1 and not the 2 of a malformed command line.
    const struct {
        const char* target;
        const char* says;
    } cases[] = {
        {"3", "no launcher 3: 3 attached (0..2)"},
        {"1-9", "no launcher at port 1-9"},
        {"009/009", "no launcher at 009/009"},
    };
    for (const auto& c : cases) {
        Result r = RunKorvelctl({"up", c.target});
        EXPECT_EQ(r.status, 1) << c.target;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    Result quiet = RunKorvelctl({"up", "3", "--quiet"});
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(quiet.err, "");
    for (const std::string& node : order) {
        EXPECT_TRUE(Received(node).empty());
    }
}

TEST_F(Korvelctl, MalformedArgumentsPrintUsageExitTwoAndSendNothing)
{
    // Position 128 is malformed however many launchers are attached, while 3 with three attached
    // is merely absent and gives status 1. Bus address 001/128 is past 127, the highest USB device
    // address, and 3600001 is one millisecond over an hour.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"jump"},
        {"UP"},
        {"up", "128"},
        {"up", "-1"},
        {"up", "1x"},
        {"up", " 1"},
        {"up", "0x1"},
        {"up", "99999999999999999999"},
        {"up", "1-"},
        {"up", "001/"},
        {"up", "001/128"},
        {"up", "1", "2"},
        {"up", "--for"},
        {"up", "--for", "0"},
        {"up", "--for", "-5"},
        {"up", "--for", "12ms"},
        {"up", "--for", "3600001"},
        {"up", "--json"},
        {"stop", "--for", "100"},
        {"fire", "0", "--for", "100"},
        {"count", "1"},
        {"count", "--for", "10"},
        {"list", "0"},
        {"list", "--for", "10"},
        {"--bogus"},
        {"left", "--for", "100", "--for", "200"}, // which of the two was meant?
        {"left", "--for=100", "--for", "100"},
        {"list", "--json", "--json"},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const auto& a : args) {
            // The quotes make a stray blank visible in a failure message, as in ' 1'.
            shown += "'" + a + "' ";
        }
        Result r = RunKorvelctl(args);
        EXPECT_EQ(r.status, 2) << shown;
        EXPECT_NE(r.err.find("usage: korvelctl"), std::string::npos) << shown << r.err;
        // Usage goes to stderr only, so a script that reads the output of count or list never
        // takes it for a result.
        EXPECT_TRUE(r.out.empty()) << shown;
    }
    for (const std::string& node : order) {
        // Requires that no device was even opened: the arguments must be rejected before any
        // launcher is touched.
        EXPECT_TRUE(usb.Operations(node).empty()) << "a rejected command line reached " << node;
    }
}

TEST_F(Korvelctl, HelpAndVersion)
{
    Result help = RunKorvelctl({"--help"});
    EXPECT_EQ(help.status, 0);
    // Fragments rather than the whole text, so the help can be reworded around them.
    for (const char* piece :
         {"right-down", "001/003", "(1-2)", "SIGHUP", "SIGPIPE", "SIGKILL cannot be caught", "4  busy",
          "5  the command or its stop did not land"}) {
        EXPECT_NE(help.out.find(piece), std::string::npos) << piece;
    }
    Result version = RunKorvelctl({"--version"});
    EXPECT_EQ(version.status, 0);
    // Compared in full, so a new version number has to be entered here as well.
    EXPECT_EQ(version.out, "korvelctl 1.6.0\n");
}

// list and list --json against no, one and many launchers.
class KorvelctlList : public ::testing::TestWithParam<int> {};

TEST_P(KorvelctlList, ShowsEveryLauncherInLibusbOrderWithItsIdentity)
{
    sim::VirtualUsb usb;
    const std::vector<std::string> order = test::LauncherOrder(usb.AddLaunchers(GetParam()));

    const Result text = RunKorvelctl({"list"});
    EXPECT_EQ(text.status, 0) << text.err;
    std::vector<std::string> lines;
    // Takes only lines that end in a newline; a last line without one would be missing from the
    // count below. With no launcher the output is empty and so is lines.
    for (std::size_t at = 0, end; (end = text.out.find('\n', at)) != std::string::npos; at = end + 1) {
        lines.push_back(text.out.substr(at, end - at));
    }
    ASSERT_EQ(lines.size(), order.size()) << text.out;
    for (std::size_t i = 0; i < order.size(); ++i) {
        // Past 127 a position reaches nothing, so none is offered.
        const std::string index = i < 128 ? std::to_string(i) : "-";
        char line[128];
        // The index is padded to 3 characters and the port path to 12, so launcher 0 at port 1-1
        // gives "0", three spaces, "1-1", ten spaces and then the address.
        std::snprintf(line, sizeof line, "%-3s %-12s %s  ok", index.c_str(), usb.PortPath(order[i]).c_str(),
                      BusAddress(order[i]).c_str());
        EXPECT_EQ(lines[i], line);
    }

    const Result json = RunKorvelctl({"list", "--json"});
    EXPECT_EQ(json.status, 0) << json.err;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json.out), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json.out;
    // With no launcher the output must still be a JSON array, an empty one, and not empty text.
    ASSERT_TRUE(document.isArray());
    const QJsonArray array = document.array();
    ASSERT_EQ(array.size(), static_cast<qsizetype>(order.size()));
    for (std::size_t i = 0; i < order.size(); ++i) {
        const QJsonObject object = array[static_cast<qsizetype>(i)].toObject();
        SCOPED_TRACE(order[i]);
        // QJsonObject returns its keys sorted, hence the alphabetical list. The comparison is
        // exact, so a field added to the output has to be added here.
        EXPECT_EQ(object.keys(), (QStringList{"access", "address", "bus", "id", "index"}));
        if (i < 128) {
            // The default of -1 matches no position, so a missing index or one written as a string
            // fails, even for launcher 0.
            EXPECT_EQ(object["index"].toInt(-1), static_cast<int>(i));
        } else {
            EXPECT_TRUE(object["index"].isNull()) << object["index"].toInt();
        }
        EXPECT_EQ(object["id"].toString().toStdString(), usb.PortPath(order[i]));
        // For "001/003" the bus is "001" and the address, from character 4 on, "003". Both are
        // JSON strings, which keeps the leading zeros.
        EXPECT_EQ(object["bus"].toString().toStdString(), BusAddress(order[i]).substr(0, 3));
        EXPECT_EQ(object["address"].toString().toStdString(), BusAddress(order[i]).substr(4));
        EXPECT_EQ(object["access"].toString(), "ok");
    }
    for (const std::string& node : order) {
        EXPECT_TRUE(test::Cycles(usb, node).empty()) << "listing sent something to " << node;
    }
}

// 130 goes past position 127, so the last two launchers must show "-" in the text and null in the
// JSON.
INSTANTIATE_TEST_SUITE_P(Launchers, KorvelctlList, ::testing::Values(0, 1, 130));

} // namespace
