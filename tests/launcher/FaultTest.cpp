// A launcher that fails somewhere in its cycle: every later step still runs,
// and the other launchers are not affected.
#include "Korvel.h"
#include "Scenario.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using sim::OpKind;

// Makes one of three simulated launchers fail, sends a command to all of them and reads back what
// each one received. Sequences are compared by the kind of step, so a step counts as run even if
// it returned an error. A second test unplugs a launcher between being listed and being used. The
// setup's own operations are cleared before the fault is set, so that only the command's cycle is
// counted.
std::vector<OpKind> Kinds(const sim::Session& session)
{
    std::vector<OpKind> kinds;
    for (const sim::Operation& op : session) {
        kinds.push_back(op.kind);
    }
    return kinds;
}

// No Detach appears, as these launchers have no kernel driver bound. The faulted launcher is held
// to the same list, because a failed step must not cut the cycle short.
const std::vector<OpKind> kFullCycle = {OpKind::Open,    OpKind::SetConfiguration, OpKind::GetDriver,
                                        OpKind::Claim,   OpKind::Control,          OpKind::Control,
                                        OpKind::Control, OpKind::Release};

struct FaultCase {
    const char* name;
    sim::Fault fault;
};

void PrintTo(const FaultCase& c, std::ostream* out)
{
    *out << c.name;
}

class CycleFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(CycleFault, LaterStepsStillRunAndTheOthersGetTheirFullCycle)
{
    sim::VirtualUsb usb;
    // Faulting the middle launcher in walk order leaves one before it and one after it to show
    // that neither is affected.
    const std::vector<std::string> order = test::LauncherOrder(usb.AddLaunchers(3));
    usb.ClearOperations();
    usb.InjectFault(order[1], GetParam().fault);

    BewegungRO(TARGET_ALL);

    for (const std::string& node : order) {
        const std::vector<sim::Session> cycles = test::Cycles(usb, node);
        ASSERT_EQ(cycles.size(), 1u) << node;
        EXPECT_EQ(Kinds(cycles[0]), kFullCycle) << node;
        // This holds for the faulted launcher too: a report whose transfer fails still counts as
        // sent.
        EXPECT_EQ(test::Reports(usb, node).size(), 1u) << node;
    }
    // A fault that never struck would leave three normal cycles and pass the checks above, so its
    // error must turn up in the record, for example EBUSY for the refused claim.
    bool faulted = false;
    const sim::Session faultedCycle = test::Cycles(usb, order[1])[0];
    for (const sim::Operation& op : faultedCycle) {
        faulted = faulted || op.error == GetParam().fault.error;
    }
    EXPECT_TRUE(faulted) << "the fault was never hit";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CycleFault,
    ::testing::Values(FaultCase{"ConfigurationRefused", {OpKind::SetConfiguration, EBUSY}},
                      FaultCase{"ClaimRefused", {OpKind::Claim, EBUSY}},
                      FaultCase{"TransferFails", {OpKind::Control, EPIPE, true}},
                      FaultCase{"TransferTimesOut", {OpKind::Control, ETIMEDOUT}},
                      FaultCase{"DeviceGoneMidCycle", {OpKind::Control, ENODEV, true}}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST(Unplug, AGoneLauncherNeitherCrashesNorStopsTheWalk)
{
    sim::VirtualUsb usb;
    const std::vector<std::string> order = test::LauncherOrder(usb.AddLaunchers(3));
    usb.ClearOperations();
    // The launcher is still in the list when the walk begins but gone when its turn comes. Being
    // first, it would keep both others from their reports if the walk stopped there.
    usb.UnplugAfterEnumeration(order[0]);

    BewegungFEUER(TARGET_ALL);

    EXPECT_TRUE(test::Reports(usb, order[0]).empty());
    EXPECT_EQ(test::Reports(usb, order[1]).size(), 1u);
    EXPECT_EQ(test::Reports(usb, order[2]).size(), 1u);

    // And addressed on its own, the call returns normally too.
    BewegungFEUER(0);
    // A fresh count no longer includes the unplugged launcher: three were added and one is gone.
    EXPECT_EQ(LauncherCount(), 2);
}

} // namespace
