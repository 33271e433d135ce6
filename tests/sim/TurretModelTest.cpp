/*
 * Replays timed reports into a fresh TurretModel and checks the state it computes for a chosen
 * moment. Each table case lists steps and a query time; Replay turns the steps into reports and
 * applies them in order, and the test body compares the model's answers with the expected values.
 * Time is a plain number of seconds passed in, so nothing sleeps. One table covers position and
 * end stops, the other shots, and the single tests cover raw report bytes.
 */
#include "TurretModel.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace {

using sim::TurretModel;
using sim::TurretState;

constexpr std::size_t L = sim::kLeftByte;
constexpr std::size_t R = sim::kRightByte;
constexpr std::size_t U = sim::kUpByte;
constexpr std::size_t D = sim::kDownByte;
constexpr std::size_t F = sim::kFireByte;

std::array<std::uint8_t, sim::kTurretReportSize> MakeReport(const std::vector<std::size_t>& setBytes)
{
    // The braces zero every byte; without them the unset ones would be indeterminate. Indexes are
    // not checked, so each must be below kTurretReportSize.
    std::array<std::uint8_t, sim::kTurretReportSize> report{};
    for (std::size_t byte : setBytes)
        report[byte] = 0x01;
    return report;
}

struct Step {
    double at;
    std::vector<std::size_t> setBytes; // empty: the stop report
};

// Steps go in as listed, not sorted by time, so a case can hand the model a report older than the
// one before it, as ReportFromThePastCountsAsNow does with 2 and then 1.
TurretModel Replay(const std::vector<Step>& steps)
{
    TurretModel model;
    for (const Step& step : steps)
        model.Apply(MakeReport(step.setBytes).data(), step.at);
    return model;
}

// --- Motion: where the turret is after a sequence of reports -------------

struct MotionCase {
    const char* name;
    std::vector<Step> steps;
    // Query time in seconds on the same clock as Step::at; it may lie before the last step.
    double at;
    double pan;
    double tilt;
    const char* words;
    // True whenever the axis rests on its limit, even after a stop report: down for a second, then
    // stop, still expects tiltAtEndStop.
    bool panAtEndStop;
    bool tiltAtEndStop;
};

class TurretMotionTest : public ::testing::TestWithParam<MotionCase> {};

TEST_P(TurretMotionTest, EndsWhereTheReportsLeadIt)
{
    const MotionCase& c = GetParam();
    const TurretModel model = Replay(c.steps);
    // StateAt works from the last report: 5 s right is capped at 135, and 1 s left from there
    // gives 75. A time before that report counts as the report's own, so asking for 0.5 after a
    // stop at 1 gives 60, not 30.
    const TurretState state = model.StateAt(c.at);

    EXPECT_DOUBLE_EQ(state.panDegrees, c.pan);
    EXPECT_DOUBLE_EQ(state.tiltDegrees, c.tilt);
    EXPECT_EQ(sim::MotionWords(state), c.words);
    EXPECT_EQ(state.panAtEndStop, c.panAtEndStop);
    EXPECT_EQ(state.tiltAtEndStop, c.tiltAtEndStop);
    // Comparing as std::string tests the text, not the pointers. The rule holds for this table
    // because its fire-only report is queried after the re-cock: fired at 1, ready at 2.5, queried
    // at 3.
    EXPECT_EQ(model.Moving(c.at), std::string(c.words) != "stopp");
}

// Pan runs at 60 deg/s within +-135, tilt at 20 deg/s within -5..+35.
const MotionCase kMotionCases[] = {
    {"NothingReceived", {}, 5.0, 0, 0, "stopp", false, false},
    {"RightForASecond", {{0, {R}}}, 1.0, 60, 0, "rechts", false, false},
    {"LeftForHalfASecond", {{2, {L}}}, 2.5, -30, 0, "links", false, false},
    {"UpForASecond", {{0, {U}}}, 1.0, 0, 20, "oben", false, false},
    {"DownReachesItsStopQuickly", {{0, {D}}}, 1.0, 0, -5, "stopp", false, true},
    {"RightRunsIntoTheStop", {{0, {R}}}, 10.0, 135, 0, "stopp", true, false},
    {"LeftRunsIntoTheStop", {{0, {L}}}, 10.0, -135, 0, "stopp", true, false},
    {"UpRunsIntoTheStop", {{0, {U}}}, 10.0, 0, 35, "stopp", false, true},
    {"ReachesTheStopExactly", {{0, {R}}}, 2.25, 135, 0, "stopp", true, false},
    {"JustBeforeTheStop", {{0, {R}}}, 2.0, 120, 0, "rechts", false, false},
    {"StopHoldsThePosition", {{0, {R}}, {1, {}}}, 9.0, 60, 0, "stopp", false, false},
    {"RightUp", {{0, {R, U}}}, 1.0, 60, 20, "rechts oben", false, false},
    {"LeftUp", {{0, {L, U}}}, 1.0, -60, 20, "links oben", false, false},
    {"LeftDown", {{0, {L, D}}}, 0.2, -12, -4, "links unten", false, false},
    {"RightDown", {{0, {R, D}}}, 0.1, 6, -2, "rechts unten", false, false},
    {"TiltStopsFirstPanGoesOn", {{0, {R, U}}}, 2.0, 120, 35, "rechts", false, true},
    {"BothStopsReached", {{0, {L, U}}}, 3.0, -135, 35, "stopp", true, true},
    {"OppositePanBytesCancel", {{0, {L, R}}}, 1.0, 0, 0, "stopp", false, false},
    {"OppositeTiltBytesCancelPanStillMoves", {{0, {U, D, L}}}, 1.0, -60, 0, "links", false, false},
    {"NextReportReplacesTheMotion", {{0, {R}}, {1, {U}}}, 2.0, 60, 20, "oben", false, false},
    {"TurnsBackFromTheStop", {{0, {R}}, {5, {L}}}, 6.0, 75, 0, "links", false, false},
    {"ReversesMidway", {{0, {R}}, {1, {L}}}, 2.5, -30, 0, "links", false, false},
    {"StopAtTheStopStillAtTheStop", {{0, {D}}, {1, {}}}, 2.0, 0, -5, "stopp", false, true},
    // A fire report carries no motion bytes, so it stops the turret too.
    {"FireReportStopsTheMotion", {{0, {R}}, {1, {F}}}, 3.0, 60, 0, "stopp", false, false},
    {"FireWithMotionMovesAndShoots", {{0, {R, F}}}, 1.0, 60, 0, "rechts, Feuer", false, false},
    {"ReportFromThePastCountsAsNow", {{2, {R}}, {1, {}}}, 5.0, 0, 0, "stopp", false, false},
    {"QueryBeforeTheLastReport", {{0, {R}}, {1, {}}}, 0.5, 60, 0, "stopp", false, false},
};

// The case name becomes part of the test name, so it must be unique in its table and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Sequences, TurretMotionTest, ::testing::ValuesIn(kMotionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TurretModel, AnyNonZeroFlagByteCountsAsSet)
{
    auto report = MakeReport({});
    report[R] = 0xFF;
    TurretModel model;
    model.Apply(report.data(), 0);
    EXPECT_DOUBLE_EQ(model.StateAt(1).panDegrees, 60);
}

TEST(TurretModel, BytesBeyondTheFlagsMoveNothing)
{
    auto report = MakeReport({});
    report[0] = 0x01;
    report[6] = 0x01;
    report[63] = 0x01;
    TurretModel model;
    model.Apply(report.data(), 0);
    EXPECT_FALSE(model.Animating(0));
    EXPECT_EQ(model.StateAt(1).shotsFired, 0);
}

TEST(TurretModel, KeepsTheLastReportAsReceived)
{
    TurretModel model;
    model.Apply(MakeReport({R}).data(), 0);
    auto last = MakeReport({L, U});
    last[40] = 0x7E;
    model.Apply(last.data(), 1);
    const TurretState state = model.StateAt(2);
    // Compares the whole report, so byte 40, which is none of the flags, must be kept too. The
    // first report is no longer held but still counts in reportsReceived.
    EXPECT_EQ(state.lastReport, last);
    EXPECT_EQ(state.reportsReceived, 2);
}

// --- Fire: shots, flash, re-cocking and the magazine ---------------------

struct FireCase {
    const char* name;
    std::vector<Step> steps;
    double at;
    int shotsFired;
    int shotsLeft;
    bool flashing;
    // True while an axis moves or the launcher re-cocks, so it outlasts flashing: 0.15 s after a
    // shot the flash is over, but this stays true until 1.5 s.
    bool animating;
    const char* words;
};

class TurretFireTest : public ::testing::TestWithParam<FireCase> {};

TEST_P(TurretFireTest, CountsShotsAndShowsThem)
{
    const FireCase& c = GetParam();
    const TurretModel model = Replay(c.steps);
    const TurretState state = model.StateAt(c.at);

    // A fire byte counts only when cocked and loaded: reports at 0, 0.5 and 1.0 make one shot,
    // those at 0 and 1.5 make two, and a fifth after four shots changes neither count.
    EXPECT_EQ(state.shotsFired, c.shotsFired);
    EXPECT_EQ(state.shotsLeft, c.shotsLeft);
    EXPECT_EQ(state.flashing, c.flashing);
    EXPECT_EQ(model.Animating(c.at), c.animating);
    EXPECT_EQ(sim::MotionWords(state), c.words);
}

// A shot flashes for 0.15 s and re-cocks for 1.5 s; the magazine holds 4.
const FireCase kFireCases[] = {
    {"FullMagazineAtStart", {}, 0, 0, 4, false, false, "stopp"},
    {"OneShotFlashes", {{0, {F}}}, 0.1, 1, 3, true, true, "Feuer"},
    {"FlashOverWhileCocking", {{0, {F}}}, 0.15, 1, 3, false, true, "Feuer"},
    {"CockedAgainAndStill", {{0, {F}}}, 1.5, 1, 3, false, false, "stopp"},
    {"StopAfterFireDoesNotCutTheShot", {{0, {F}}, {0.05, {}}}, 0.1, 1, 3, true, true, "Feuer"},
    {"FireWhileCockingIsIgnored", {{0, {F}}, {1.0, {F}}}, 1.1, 1, 3, false, true, "Feuer"},
    {"FireWhenCockedAgainShoots", {{0, {F}}, {1.5, {F}}}, 1.6, 2, 2, true, true, "Feuer"},
    {"HeldFireByteDoesNotRefire", {{0, {F}}, {0.5, {F}}, {1.0, {F}}}, 1.4, 1, 3, false, true, "Feuer"},
    {"FourShotsEmptyTheMagazine", {{0, {F}}, {2, {F}}, {4, {F}}, {6, {F}}}, 6.1, 4, 0, true, true, "Feuer"},
    {"EmptyMagazineFireDoesNothing",
     {{0, {F}}, {2, {F}}, {4, {F}}, {6, {F}}, {8, {F}}},
     8.05,
     4,
     0,
     false,
     false,
     "stopp"},
    {"EmptyMagazineFireStillMoves",
     {{0, {F}}, {2, {F}}, {4, {F}}, {6, {F}}, {8, {F, L}}},
     8.05,
     4,
     0,
     false,
     true,
     "links"},
};

INSTANTIATE_TEST_SUITE_P(Sequences, TurretFireTest, ::testing::ValuesIn(kFireCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
