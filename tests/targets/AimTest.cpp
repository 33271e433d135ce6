// korvelctl park and aim against two virtual launchers, checked with the
// turret model: where the turrets end up, and what never reaches them.
#include "AttachedLaunchers.h"
#include "TurretRun.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using test::Korvelctl;
using test::Words;
using Strings = std::vector<std::string>;

// Each test gets two virtual launchers and a configuration directory of its own, so stored targets
// never carry over from one test to the next. Tests run korvelctl, then judge it by its exit
// status, its output and the reports logged for each launcher.
class Aiming : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The launchers must exist before ListLaunchers runs, because the tests take node and
        // portPath from that one listing and index it by position.
        usb.AddLaunchers(2);
        launchers = korvel::ListLaunchers();
        ASSERT_EQ(launchers.size(), 2u);
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array, and it
        // holds the real path afterwards.
        char pattern[] = "/tmp/korvel-aim-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        config = pattern;
        // Child processes inherit the environment, so this must be set before the first korvelctl
        // starts. The 1 replaces a value that is already set.
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        // Drops whatever the listing above logged; otherwise ExpectUntouched could fail on
        // operations the test itself never caused.
        usb.ClearOperations();
    }
    void TearDown() override { std::filesystem::remove_all(config); }

    std::vector<test::CommandReport> Reports(std::size_t launcher) const
    {
        return test::CommandReports(usb, launchers[launcher].node);
    }
    std::string StorePath() const { return config + "/korvel/targets.conf"; }
    void WriteStore(const std::string& text) const
    {
        // An ofstream creates the file but not its directories. The temporary stream on the next
        // line closes at the end of its statement, so the text is in the file before a korvelctl
        // reads it.
        std::filesystem::create_directories(config + "/korvel");
        std::ofstream(StorePath()) << text;
    }
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    std::string ReadStore() const
    {
        std::ifstream in(StorePath());
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Not even looked for: refused before any USB work.
    void ExpectUntouched() const
    {
        for (const korvel::AttachedLauncher& launcher : launchers) {
            EXPECT_TRUE(usb.Operations(launcher.node).empty()) << launcher.node << " was reached";
        }
    }
    // Found, but no command cycle.
    void ExpectNothingSent() const
    {
        for (const korvel::AttachedLauncher& launcher : launchers) {
            // Looser than ExpectUntouched: other operations may be logged here, as long as none of
            // them form a command cycle.
            EXPECT_TRUE(sim::CommandCycles(usb.Operations(launcher.node)).empty())
                << launcher.node << " got a command";
        }
    }

    sim::VirtualUsb usb;
    std::vector<korvel::AttachedLauncher> launchers;
    std::string config;
};

// A stop times from its move's start, and the two cycles take about as long
// to land: allow this much for the difference.
constexpr double kLandingSlack = 0.010;

// Each move lasts its time plus what its stop's cycle takes to reach the
// report. Under the sanitizers an aim's two or three stops then add up to
// more than two degrees (2.8 seen).
constexpr double kDegreesAllowed = test::kSanitized ? 4.0 : 2.0;

// Seconds from each left+down to the stop after it.
std::vector<double> ParkTimes(const std::vector<test::CommandReport>& reports)
{
    std::vector<double> times;
    // Writing i + 1 < size() keeps reports[i + 1] in range and also holds for an empty list, where
    // size() - 1 would wrap round. The report after a left+down is taken as its stop, so one at
    // 1.0 s followed by a report at 1.3 s gives 0.3, and a left+down that comes last gives
    // nothing.
    for (std::size_t i = 0; i + 1 < reports.size(); ++i) {
        if (sim::DescribeReport(reports[i].bytes) == "left+down") {
            times.push_back(reports[i + 1].at - reports[i].at);
        }
    }
    return times;
}

TEST_F(Aiming, ParkFromWhereverTheTurretIsEndsAtBothEndStops)
{
    // Sends the turret towards the opposite corner first, so that the park has a way to go on both
    // axes.
    ASSERT_EQ(Korvelctl({"right-up", "--for", "600"}).status, 0);
    const test::Run park = Korvelctl({"park"}); // no file, no --park-ms: the full-sweep default
    EXPECT_EQ(park.status, 0) << park.err;

    const auto reports = Reports(0);
    // The log is not cleared between the two runs, so it starts with the move and stop of
    // right-up.
    EXPECT_EQ(Words(reports), (Strings{"right+up", "stop", "left+down", "stop"}));
    const sim::TurretState turret = test::TurretAfter(reports);
    // Exact equality works here, where aimed angles need a tolerance: once the turret rests on an
    // end stop, a little more or less time no longer changes the angle.
    EXPECT_DOUBLE_EQ(turret.panDegrees, sim::kPanMinDegrees);
    EXPECT_DOUBLE_EQ(turret.tiltDegrees, sim::kTiltMinDegrees);
    EXPECT_EQ(turret.commanded.pan, 0) << "left turning into the stop";
    EXPECT_EQ(turret.commanded.tilt, 0);
    ASSERT_EQ(ParkTimes(reports).size(), 1u);
    // Only a lower bound, since a busy machine can make the park last longer but must not cut it
    // short.
    EXPECT_GE(ParkTimes(reports)[0], 6.0 - kLandingSlack);
    EXPECT_TRUE(Reports(1).empty());
}

TEST_F(Aiming, TheParkTimeIsTheOneGivenElseTheStoresElseTheDefault)
{
    // The three candidate times lie far apart, 300 ms, 700 ms and 6 s, so the measured time tells
    // which one was used. The first park must end before 0.7 s, which rules out the store's value,
    // and the second before 6 s, which rules out the default.
    WriteStore("[settings]\npark-ms = 700\n");
    ASSERT_EQ(Korvelctl({"park", "1", "--park-ms", "300"}).status, 0);
    // The same launcher is named by index above and by port path here, so both times land in
    // Reports(1).
    ASSERT_EQ(Korvelctl({"park", launchers[1].portPath}).status, 0);

    const std::vector<double> times = ParkTimes(Reports(1));
    ASSERT_EQ(times.size(), 2u);
    EXPECT_GE(times[0], 0.3 - kLandingSlack);
    EXPECT_LT(times[0], 0.7);
    EXPECT_GE(times[1], 0.7 - kLandingSlack);
    EXPECT_LT(times[1], 6.0);
    EXPECT_TRUE(Reports(0).empty());
}

// Both times count from the parked corner. The axes first run together for the shorter time, then
// the longer one goes on alone: 1500 right and 400 up is right+up for 400 ms, then right for the
// remaining 1100 ms.
struct AimCase {
    const char* name;
    long rightMs;
    long upMs;
    bool fire;
    Strings moves; // between the park and the last stop
};

// Named in test output by its name, not its bytes.
void PrintTo(const AimCase& c, std::ostream* out)
{
    *out << c.name;
}

class AimAt : public Aiming, public ::testing::WithParamInterface<AimCase> {};

TEST_P(AimAt, TheTurretEndsWithinTwoDegreesOfWhereTheModelsSpeedsPutIt)
{
    const AimCase& c = GetParam();
    ASSERT_EQ(Korvelctl({"target", "set", "spot", std::to_string(c.rightMs), std::to_string(c.upMs)}).status,
              0);
    // The park has to reach both end stops, because the expected angles below are worked out from
    // rightMs and upMs alone. Neither this line nor the stored target names a launcher, and the
    // first one is expected to move.
    Strings args = {"aim", "spot", "--park-ms", "2500"};
    if (c.fire) {
        args.push_back("--fire");
    }
    const test::Run aim = Korvelctl(args);
    EXPECT_EQ(aim.status, 0) << aim.err;

    const auto reports = Reports(0);
    Strings expected = {"left+down", "stop"};
    // Each move has its own stop, while fire comes last without one. TiltLongerAndFire thus
    // expects left+down, stop, right+up, stop, up, stop, fire; ParkAndFire has no moves and goes
    // from the park's stop straight to fire.
    for (const std::string& move : c.moves) {
        expected.insert(expected.end(), {move, "stop"});
    }
    if (c.fire) {
        expected.push_back("fire");
    }
    EXPECT_EQ(Words(reports), expected);
    const sim::TurretState turret = test::TurretAfter(reports);
    EXPECT_NEAR(turret.panDegrees, test::PanAfter(c.rightMs), kDegreesAllowed);
    EXPECT_NEAR(turret.tiltDegrees, test::TiltAfter(c.upMs), kDegreesAllowed);
    EXPECT_EQ(turret.shotsFired, c.fire ? 1 : 0);
    EXPECT_TRUE(Reports(1).empty());
}

INSTANTIATE_TEST_SUITE_P(Targets, AimAt,
                         ::testing::Values(AimCase{"PanLonger", 1500, 400, false, {"right+up", "right"}},
                                           AimCase{"TiltLongerAndFire", 200, 1000, true, {"right+up", "up"}},
                                           AimCase{"Equal", 700, 700, false, {"right+up"}},
                                           AimCase{"TiltOnly", 0, 300, false, {"up"}},
                                           AimCase{"ParkAndFire", 0, 0, true, {}}),
                         [](const ::testing::TestParamInfo<AimCase>& info) { return info.param.name; });

TEST_F(Aiming, ATargetBoundToALauncherAimsThatOneAndNoOther)
{
    ASSERT_EQ(Korvelctl({"target", "set", "desk", "300", "200", "--launcher", launchers[1].portPath}).status,
              0);
    EXPECT_EQ(Korvelctl({"aim", "desk", "--park-ms", "200"}).status, 0);
    EXPECT_EQ(Words(Reports(1)), (Strings{"left+down", "stop", "right+up", "stop", "right", "stop"}));
    // The successful aim above logged command cycles, which would make ExpectNothingSent fail.
    usb.ClearOperations();

    // Even "all", which includes the bound launcher, is refused: a binding may not be widened any
    // more than it may be redirected.
    for (const Strings& elsewhere : {Strings{"aim", "desk", "0"}, Strings{"aim", "desk", "all"}}) {
        const test::Run run = Korvelctl(elsewhere);
        EXPECT_EQ(run.status, 2) << elsewhere[2];
        EXPECT_NE(run.err.find("belongs to the launcher at port " + launchers[1].portPath), std::string::npos)
            << run.err;
    }
    ExpectNothingSent();

    // Storing a binding to an absent launcher succeeds; it is the aim that fails, with status 1
    // rather than the 2 of a contradictory command line.
    ASSERT_EQ(Korvelctl({"target", "set", "away", "300", "200", "--launcher", "9-9"}).status, 0);
    const test::Run absent = Korvelctl({"aim", "away", "--fire"});
    EXPECT_EQ(absent.status, 1);
    EXPECT_NE(absent.err.find("9-9, which is not attached"), std::string::npos) << absent.err;
    ExpectNothingSent();
}

TEST_F(Aiming, TargetsAreSetListedAndRemovedWithoutReachingALauncher)
{
    ASSERT_EQ(Korvelctl({"target", "set", "door", "1500", "400"}).status, 0);
    // 3600000 is the largest time accepted, and the option is given here in its --launcher=value
    // form.
    ASSERT_EQ(Korvelctl({"target", "set", "desk", "0", "3600000", "--launcher=1-4.2"}).status, 0);
    ASSERT_EQ(Korvelctl({"target", "set", "door", "1600", "0"}).status, 0); // replaced in its place
    // Targets are listed in stored order, so door stays first after being set again, with both of
    // its times replaced. An unbound target shows a null launcher.
    EXPECT_EQ(Korvelctl({"target", "list", "--json"}).out,
              "[{\"launcher\":null,\"name\":\"door\",\"right_ms\":1600,\"up_ms\":0},"
              "{\"launcher\":\"1-4.2\",\"name\":\"desk\",\"right_ms\":0,\"up_ms\":3600000}]\n");
    ASSERT_EQ(Korvelctl({"target", "remove", "door"}).status, 0);
    const test::Run list = Korvelctl({"target", "list"});
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.out.find("door"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("desk"), std::string::npos) << list.out;
    ExpectUntouched();
}

// Scripts that store targets side by side: each writer reads the file, adds
// its own and replaces the file, so without a lock most are overwritten.
TEST_F(Aiming, WritersRunningAtOnceKeepEveryTarget)
{
    constexpr int kWriters = 10;
    for (int round = 0; round < 3; ++round) {
        std::vector<test::Piped> writers;
        for (int i = 0; i < kWriters; ++i) {
            // Names run from n0 to n29 without repeats: writer 3 of round 2 stores n23.
            const std::string n = std::to_string(round * kWriters + i);
            writers.push_back(
                test::SpawnPiped({KORVELCTL, "target", "set", "n" + n, n, n}, test::Input::Nothing));
        }
        // Collected only after all ten have been started, so that they overlap. Each round ends
        // before the next begins, so later rounds add to a file that already has targets.
        for (const test::Piped& writer : writers) {
            const test::Captured done = test::Finish(writer);
            EXPECT_EQ(test::StatusOf(done.waitStatus), 0) << done.err;
        }
    }
    const std::string stored = ReadStore();
    for (int n = 0; n < 3 * kWriters; ++n) {
        // The closing bracket and the final newline keep n1 from being found inside n10, or the
        // value 1 inside 10.
        EXPECT_NE(stored.find("[target n" + std::to_string(n) + "]\nright-ms = " + std::to_string(n) + "\n"),
                  std::string::npos)
            << "n" << n << " lost:\n"
            << stored;
    }
    ExpectUntouched();
}

// A script's `korvelctl list --json > file` on a full disk must not look
// like an empty answer.
TEST_F(Aiming, OutputThatCannotBeWrittenIsAnError)
{
    ASSERT_EQ(Korvelctl({"target", "set", "door", "1500", "400"}).status, 0);
    for (const Strings& args : {Strings{"count"}, Strings{"list"}, Strings{"list", "--json"},
                                Strings{"target", "list"}, Strings{"target", "list", "--json"}}) {
        SCOPED_TRACE(args.back());
        Strings command = args;
        command.insert(command.begin(), KORVELCTL);
        // Opening /dev/full succeeds, but each write to it fails with ENOSPC, just as on a full
        // disk.
        const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
        int err[2];
        ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
        // Standard output goes to the device and not to a pipe, so there is no descriptor to
        // collect it from, hence the -1.
        const test::Piped child{test::Spawn(command, full, err[1], test::Input::Nothing), -1, err[0]};
        close(full);
        // A pipe reports end of file only when its last write end is closed, so our copy has to go
        // before the child's errors are read to their end.
        close(err[1]);
        const test::Captured done = test::Finish(child);
        EXPECT_EQ(test::StatusOf(done.waitStatus), 6) << done.err;
        EXPECT_NE(done.err.find("cannot write the output: No space left on device"), std::string::npos)
            << done.err;
    }
}

TEST_F(Aiming, MalformedCommandLinesAndUnknownNamesSendNothing)
{
    // With a valid door in the store, the cases that name it are refused for their arguments and
    // not for a missing target.
    WriteStore("[target door]\nright-ms = 100\nup-ms = 100\n");
    const Strings stored = {ReadStore()};
    // The values sit just outside the accepted ranges: 0 and 3600001 for a park time, -1 and
    // 3600001 for a target's. Repeated options are refused too, even when one is written with a
    // space and the other with an equals sign.
    const std::vector<Strings> cases = {
        {"aim"},
        {"aim", "nosuch"},
        {"aim", "door", "9x"},
        {"aim", "door", "0", "1"},
        {"aim", "door", "--for", "100"},
        {"aim", "door", "--park-ms", "0"},
        {"aim", "door", "--park-ms", "3600001"},
        {"aim", "door", "--park-ms"},
        {"aim", "door", "--launcher", "1-1"},
        {"aim", "bad.name"},
        {"park", "--fire"},
        {"park", "0", "1"},
        {"target"},
        {"target", "move", "door"},
        {"target", "remove", "nosuch"},
        {"target", "list", "extra"},
        {"target", "set", "door", "100"},
        {"target", "set", "door", "100", "-1"},
        {"target", "set", "door", "100", "3600001"},
        {"target", "set", "bad name", "1", "1"},
        {"target", "set", "door", "1", "1", "--launcher", "001/003"},
        {"target", "set", "door", "1", "1", "--park-ms", "100"},
        {"aim", "door", "--park-ms", "100", "--park-ms", "200"},
        {"aim", "door", "--fire", "--fire"},
        {"target", "set", "door", "1", "1", "--launcher", "1-1", "--launcher=1-2"},
        {"target", "list", "--json", "--json"},
        {"target", "record", "door"}, // no terminal on its input
    };
    for (const Strings& args : cases) {
        std::string shown;
        for (const std::string& a : args) {
            shown += "'" + a + "' ";
        }
        const test::Run run = Korvelctl(args);
        EXPECT_EQ(run.status, 2) << shown << run.err;
        EXPECT_FALSE(run.err.empty()) << shown;
        EXPECT_TRUE(run.out.empty()) << shown;
    }
    // These two are run again for their wording, ahead of the file comparison so that it covers
    // them as well.
    EXPECT_NE(Korvelctl({"aim", "nosuch"}).err.find("no target named 'nosuch'"), std::string::npos);
    EXPECT_NE(Korvelctl({"target", "record", "door"}).err.find("needs a terminal"), std::string::npos);
    EXPECT_EQ(ReadStore(), stored[0]) << "a refused command changed the file";
    ExpectUntouched();
}

TEST_F(Aiming, AMalformedTargetsFileIsNamedWithItsLineAndNeitherUsedNorOverwritten)
{
    // The fourth line has a letter O among its digits. Every command below must report that line,
    // even park, which needs nothing from the target.
    const std::string broken = "[settings]\npark-ms = 500\n[target door]\nright-ms = 1O0\nup-ms = 0\n";
    WriteStore(broken);
    for (const Strings& args :
         {Strings{"park"}, Strings{"aim", "door"}, Strings{"target", "list"},
          Strings{"target", "set", "desk", "1", "1"}, Strings{"target", "remove", "door"}}) {
        const test::Run run = Korvelctl(args);
        EXPECT_EQ(run.status, 2) << args[0];
        EXPECT_NE(run.err.find(StorePath() + ":4: right-ms takes 0 to 3600000 milliseconds"),
                  std::string::npos)
            << run.err;
    }
    EXPECT_EQ(ReadStore(), broken);
    ExpectUntouched();
}

TEST_F(Aiming, ASignalDuringTheParkStopsItAndNothingFollows)
{
    ASSERT_EQ(Korvelctl({"target", "set", "door", "500", "500"}).status, 0);
    for (int signal : {SIGINT, SIGHUP}) {
        // Without this, the reports of the SIGINT round would end the wait below at once and the
        // SIGHUP could arrive before the park began.
        usb.ClearOperations();
        // A 20 second park leaves ample time for the signal to arrive while it is still running.
        const pid_t pid = test::Spawn({KORVELCTL, "aim", "door", "all", "--fire", "--park-ms", "20000"},
                                      STDOUT_FILENO, STDERR_FILENO);
        for (int waited = 0; Reports(1).empty() && waited < 2000; ++waited) { // until both are parking
            usleep(5000);
        }
        ASSERT_FALSE(Reports(1).empty()) << "the park never began";
        kill(pid, signal);
        int status = 0;
        waitpid(pid, &status, 0);
        // Follows the shell's convention: 130 for SIGINT, 129 for SIGHUP.
        EXPECT_EQ(test::StatusOf(status), 128 + signal);
        for (std::size_t i = 0; i < launchers.size(); ++i) {
            // The stop has to be sent after the signal arrives, while the aiming moves and the
            // shot are dropped on both launchers.
            EXPECT_EQ(Words(Reports(i)), (Strings{"left+down", "stop"})) << strsignal(signal) << " " << i;
        }
    }
}

TEST_F(Aiming, ALauncherThatFailsTakesNoFurtherStepsAndTheOtherStillAims)
{
    ASSERT_EQ(Korvelctl({"target", "set", "door", "300", "100"}).status, 0);
    // Control transfers to the first launcher fail with EPIPE, while the second one is left alone.
    usb.InjectFault(launchers[0].node, sim::Fault{sim::OpKind::Control, EPIPE, true});
    const test::Run aim = Korvelctl({"aim", "door", "all", "--park-ms", "300", "--fire"});
    EXPECT_EQ(aim.status, 5) << aim.err;
    EXPECT_NE(aim.err.find(launchers[0].portPath), std::string::npos) << aim.err;
    int tried = 0;
    // Counts attempts in the raw log, since a command that failed must be counted too. Two are
    // expected, because the stop is still tried after the left+down has failed.
    for (const sim::Operation& op : usb.Operations(launchers[0].node)) {
        tried += sim::IsCommandReport(op) ? 1 : 0;
    }
    EXPECT_EQ(tried, 2) << "beyond the park and its stop";
    // The other launcher runs its full course: 300 right and 100 up gives right+up for 100 ms,
    // then right for 200 ms, then the shot.
    EXPECT_EQ(Words(Reports(1)), (Strings{"left+down", "stop", "right+up", "stop", "right", "stop", "fire"}));
}

} // namespace
