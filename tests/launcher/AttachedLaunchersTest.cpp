// The launchers with who they are, and command cycles by that identity.
#include "AttachedLaunchers.h"
#include "Scenario.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using korvel::AttachedLauncher;
using korvel::LauncherId;
using sim::OpKind;

// Checks, on a simulated USB bus, how launchers are listed and how a command cycle finds one by
// its identity. Each test plugs in its devices, takes a listing and compares it, or the report of
// a later cycle, with what the bus recorded. Identities are kept from the listing while the bus
// changes, so the listing has to come before the unplugging. The bus keeps its record until it is
// cleared, which decides what the later checks can count.
constexpr LauncherFlags kUp{false, false, true, false, false};

TEST(AttachedLaunchers, InLibusbOrderWithTheirPlaceAndNothingElse)
{
    sim::VirtualUsb usb;
    std::vector<std::string> nodes = usb.AddLaunchers(2);
    sim::DeviceDescription other; // same vendor, another product: not a launcher
    other.address = 50;
    other.product = 0x0203;
    usb.AddDevice(other);
    sim::DeviceDescription second;
    // A launcher on another bus makes the expected order span two buses. Its node joins the list,
    // while the other product's node is left out, so three are expected from four devices.
    second.bus = 2;
    nodes.push_back(usb.AddLaunchers(1, second).front());
    const std::vector<std::string> order = test::LauncherOrder(nodes);

    const std::vector<AttachedLauncher> launchers = korvel::ListLaunchers();
    // The loop indexes order by the launchers' positions, so a longer listing has to end the test
    // here.
    ASSERT_EQ(launchers.size(), 3u);
    for (std::size_t i = 0; i < launchers.size(); ++i) {
        SCOPED_TRACE(order[i]);
        EXPECT_EQ(launchers[i].index, static_cast<int>(i));
        EXPECT_EQ(launchers[i].node, order[i]);
        // The identity must spell the same bus and address as the device node's path.
        EXPECT_EQ("/dev/bus/usb/" + korvel::BusAddressText(launchers[i].id), order[i]);
        EXPECT_EQ(launchers[i].portPath, usb.PortPath(order[i]));
        EXPECT_EQ(launchers[i].access, korvel::Access::Ok);
    }
    // This goes over every device on the bus, the one that is not a launcher included.
    for (const std::string& node : usb.Devnodes()) {
        EXPECT_TRUE(test::Cycles(usb, node).empty()) << "listing sent something to " << node;
    }
}

// The cycle goes to the launcher it names as libusb listed it, whatever came
// or went since; it never discovers again.
TEST(AttachedLaunchers, ACycleByIdentityReachesThatLauncherOnly)
{
    sim::VirtualUsb usb;
    usb.AddLaunchers(3);
    const std::vector<AttachedLauncher> launchers = korvel::ListLaunchers();
    ASSERT_EQ(launchers.size(), 3u);
    // Cleared after the listing, so whatever is recorded from here on comes from the cycles.
    usb.ClearOperations();

    // With the first launcher gone, position 1 need no longer mean the launcher listed there; only
    // its identity still does.
    usb.Unplug(launchers[0].node);
    const std::string plugged = usb.Plug();
    const CycleReport report = korvel::RunCommandCycle(launchers[1].id, kUp);

    EXPECT_EQ(report.openError, 0);
    // A transfer that succeeds reports its byte count, 8 for a preamble and 64 for the report; one
    // that fails reports a negative errno.
    EXPECT_EQ(report.preambleA, 8);
    EXPECT_EQ(report.preambleB, 8);
    EXPECT_EQ(report.report, 64);
    // Equal times pass, as the clock may not advance between the two readings.
    EXPECT_LE(report.started, report.reportLanded);
    EXPECT_EQ(test::Reports(usb, launchers[1].node),
              std::vector<std::vector<std::uint8_t>>{test::ReportWith({3})});
    for (const std::string& node : {launchers[2].node, plugged}) {
        EXPECT_TRUE(usb.Operations(node).empty()) << node;
    }

    // Not in the list: nothing is opened.
    const CycleReport unknown = korvel::RunCommandCycle(LauncherId{7, 77}, kUp);
    // An identity that matches no listed launcher gives ENODEV, while one that was listed and then
    // unplugged gets as far as its missing node and gives ENOENT. Both are positive, unlike the
    // errors of the later steps.
    EXPECT_EQ(unknown.openError, ENODEV);
    const CycleReport gone = korvel::RunCommandCycle(launchers[0].id, kUp);
    EXPECT_EQ(gone.openError, ENOENT) << "the unplugged launcher's node is gone";
    for (const std::string& node : usb.Devnodes()) {
        // The launcher already commanded is let off because its operations are still on record;
        // the others must have none.
        EXPECT_TRUE(node == launchers[1].node || usb.Operations(node).empty()) << node;
    }
}

// Each step's answer is in the report, and a failure stops no later step:
// the interface is still released.
TEST(AttachedLaunchers, TheReportHoldsEachStepsAnswer)
{
    struct Case {
        const char* name;
        sim::Fault fault;
        // A pointer to member lets each row name the report field that its fault should show up
        // in.
        int CycleReport::*step;
        int expected;
    };
    const Case cases[] = {
        {"configuration refused", {OpKind::SetConfiguration, EBUSY}, &CycleReport::configuration, -EBUSY},
        {"claim refused", {OpKind::Claim, EBUSY}, &CycleReport::claim, -EBUSY},
        {"first preamble stalls", {OpKind::Control, EPIPE}, &CycleReport::preambleA, -EPIPE},
        {"release fails", {OpKind::Release, ENODEV}, &CycleReport::release, -ENODEV},
    };
    sim::VirtualUsb usb;
    usb.AddLaunchers(1);
    const AttachedLauncher launcher = korvel::ListLaunchers().at(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the previous case's cycle would still be counted, and the check for exactly
        // one would fail from the second case on.
        usb.ClearOperations();
        usb.InjectFault(launcher.node, c.fault);
        const CycleReport report = korvel::RunCommandCycle(launcher.id, kUp);
        EXPECT_EQ(report.*c.step, c.expected);
        EXPECT_EQ(report.openError, 0);
        EXPECT_EQ(report.report, 64) << "the report still went out";
        const std::vector<sim::Session> cycles = test::Cycles(usb, launcher.node);
        ASSERT_EQ(cycles.size(), 1u);
        EXPECT_EQ(cycles[0].back().kind, OpKind::Release);
    }
}

} // namespace
