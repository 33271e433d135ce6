// The lines korvel-sim's control FIFO takes, and those it refuses.
#include "ControlFifo.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using Kind = sim::ControlCommand::Kind;

// One line and what parsing it must give. For a refused line only accepted is compared and the
// later fields are filler; op, error and always count for Kind::Fault alone.
struct LineCase {
    const char* line;
    bool accepted;
    Kind kind;
    int launcher;
    sim::OpKind op;
    int error;
    bool always;
};

class ControlLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ControlLine, IsReadOrRefusedWithAReason)
{
    const LineCase& c = GetParam();
    sim::ControlCommand command;
    command.launcher = -7; // untouched when refused
    std::string problem;
    // An assertion, not an expectation: with the wrong verdict the checks below would compare
    // fields that mean nothing.
    ASSERT_EQ(sim::ParseControlLine(c.line, &command, &problem), c.accepted) << problem;
    if (!c.accepted) {
        EXPECT_FALSE(problem.empty());
        EXPECT_EQ(command.launcher, -7);
        return;
    }
    EXPECT_EQ(command.kind, c.kind);
    // A plug line names no launcher, so the 0 in its row is not checked.
    if (c.kind != Kind::Plug) {
        EXPECT_EQ(command.launcher, c.launcher);
    }
    if (c.kind == Kind::Fault) {
        EXPECT_EQ(command.fault.kind, c.op);
        EXPECT_EQ(command.fault.error, c.error);
        EXPECT_EQ(command.fault.always, c.always);
    }
}

// Fills the op column in rows that are not accepted faults, where it is never compared.
const auto kNone = sim::OpKind::Other;

// Accepted lines come first, apart from two refused "fault clear" forms that stand beside the
// accepted ones. A fault lasts unless the line ends in "once": "fault 1 claim EBUSY" expects
// always to be true, "fault 0 open EACCES once" false. The error may be a name or a positive
// number, so 16 is taken while 0 and -5 are refused. "fault clear" without a number expects
// launcher -1. Tests are named by index, as gtest names cannot hold the spaces in the lines; a row
// put in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Lines, ControlLine,
    ::testing::Values(
        LineCase{"plug", true, Kind::Plug, 0, kNone, 0, false},
        LineCase{"unplug 2", true, Kind::Unplug, 2, kNone, 0, false},
        LineCase{"  unplug   0  ", true, Kind::Unplug, 0, kNone, 0, false},
        LineCase{"fault 1 claim EBUSY", true, Kind::Fault, 1, sim::OpKind::Claim, EBUSY, true},
        LineCase{"fault 0 open EACCES once", true, Kind::Fault, 0, sim::OpKind::Open, EACCES, false},
        LineCase{"fault 3 config 16", true, Kind::Fault, 3, sim::OpKind::SetConfiguration, 16, true},
        LineCase{"fault 0 control EPIPE once", true, Kind::Fault, 0, sim::OpKind::Control, EPIPE, false},
        LineCase{"fault 0 release ENODEV", true, Kind::Fault, 0, sim::OpKind::Release, ENODEV, true},
        LineCase{"fault clear", true, Kind::ClearFaults, -1, kNone, 0, false},
        LineCase{"fault clear 2", true, Kind::ClearFaults, 2, kNone, 0, false},
        LineCase{"fault clear two", false, Kind::ClearFaults, 0, kNone, 0, false},
        LineCase{"fault clear 1 2", false, Kind::ClearFaults, 0, kNone, 0, false},
        LineCase{"", false, Kind::Plug, 0, kNone, 0, false},
        LineCase{"plug 3", false, Kind::Plug, 0, kNone, 0, false},
        LineCase{"unplug", false, Kind::Plug, 0, kNone, 0, false},
        LineCase{"unplug -1", false, Kind::Plug, 0, kNone, 0, false},
        LineCase{"unplug 1x", false, Kind::Plug, 0, kNone, 0, false},
        LineCase{"UNPLUG 1", false, Kind::Plug, 0, kNone, 0, false},
        LineCase{"fault 1 detach EBUSY", false, Kind::Plug, 0, kNone, 0, false},
        LineCase{"fault 1 claim EWHAT", false, Kind::Plug, 0, kNone, 0, false},
        LineCase{"fault 1 claim 0", false, Kind::Plug, 0, kNone, 0, false},
        LineCase{"fault 1 claim -5", false, Kind::Plug, 0, kNone, 0, false},
        LineCase{"fault 1 claim EBUSY twice", false, Kind::Plug, 0, kNone, 0, false},
        LineCase{"fault 1 claim", false, Kind::Plug, 0, kNone, 0, false},
        LineCase{"fault x claim EBUSY", false, Kind::Plug, 0, kNone, 0, false}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return "Line" + std::to_string(info.index); });

// A number without a name is printed as its digits, so 4000 gives "4000". In the other direction 0
// stands for text that is no usable error, as with "5000", which is why 0 cannot itself be an
// error in a fault line.
TEST(ErrnoNames, GoBothWays)
{
    EXPECT_EQ(sim::ErrnoFromText("EPIPE"), EPIPE);
    EXPECT_EQ(sim::ErrnoName(EPIPE), "EPIPE");
    EXPECT_EQ(sim::ErrnoName(4000), "4000");
    EXPECT_EQ(sim::ErrnoFromText("5000"), 0);
}

} // namespace
