// Which launcher an index reaches: libusb's list order, across busses.
#include "Korvel.h"
#include "Scenario.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// Every device's command reports, for "nothing else got anything" checks.
std::size_t ReportsOf(const sim::VirtualUsb& usb, const std::string& node)
{
    // Counts the reports in the record since the last ClearOperations, so the number covers one
    // command only if the record was cleared just before it.
    return test::Reports(usb, node).size();
}

// The nodes come back in the order they were added, which need not be libusb's order. Callers pass
// them through test::LauncherOrder before they treat a position as an index.
std::vector<std::string> ThreeOnTwoBusses(sim::VirtualUsb& usb)
{
    sim::DeviceDescription second;
    second.bus = 2;
    std::vector<std::string> nodes = usb.AddLaunchers(2);
    nodes.push_back(usb.AddLaunchers(1, second).front());
    return nodes;
}

TEST(IndexRule, EachPositionReachesThatLauncherInLibusbOrderAcrossBusses)
{
    sim::VirtualUsb usb;
    const std::vector<std::string> order = test::LauncherOrder(ThreeOnTwoBusses(usb));
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(LauncherCount(), 3);

    for (int index = 0; index < 3; ++index) {
        // Without this, launcher 0's report from the first round would still be counted when index
        // 1 is checked.
        usb.ClearOperations();
        BewegungR(index);
        for (int other = 0; other < 3; ++other) {
            EXPECT_EQ(ReportsOf(usb, order[other]), other == index ? 1u : 0u)
                << "index " << index << ", launcher " << other;
        }
    }

    usb.ClearOperations();
    BewegungR(3); // one past the count
    for (const std::string& node : order) {
        EXPECT_EQ(ReportsOf(usb, node), 0u);
    }
}

TEST(IndexRule, AllRunsOneFullCyclePerLauncherInListOrder)
{
    sim::VirtualUsb usb;
    const std::vector<std::string> order = test::LauncherOrder(ThreeOnTwoBusses(usb));
    usb.ClearOperations();

    BewegungSTOP(TARGET_ALL);

    // Each cycle's first operation must come after the last operation of the cycle before it, so
    // two interleaved cycles fail even if each is complete. Starting at 0 requires the first
    // cycle's sequence numbers to be above 0.
    std::uint64_t previousEnd = 0;
    for (const std::string& node : order) {
        const std::vector<sim::Session> cycles = test::Cycles(usb, node);
        // Has to be an ASSERT, because cycles[0] is read next.
        ASSERT_EQ(cycles.size(), 1u) << node;
        EXPECT_GT(cycles[0].front().sequence, previousEnd)
            << node << " started before the one before it ended";
        previousEnd = cycles[0].back().sequence;
        EXPECT_EQ(test::Reports(usb, node), std::vector<std::vector<std::uint8_t>>{test::ReportWith({})});
    }
}

TEST(IndexRule, IgnoredIndexesMakeNoUsbCallAtAll)
{
    sim::VirtualUsb usb;
    const std::vector<std::string> nodes = usb.AddLaunchers(2);
    for (int index : {128, -2, 1337, INT_MIN, INT_MAX}) {
        BewegungFEUER(index);
        BewegungO(index);
        for (const std::string& node : nodes) {
            // Looks at every recorded operation, not just the reports, so a device that was merely
            // opened fails the test too.
            EXPECT_TRUE(usb.Operations(node).empty()) << "index " << index << " reached " << node;
        }
    }
}

TEST(IndexRule, NearMissDevicesAreNeitherCountedNorAddressed)
{
    sim::VirtualUsb usb;
    sim::DeviceDescription otherProduct;
    // Each near miss differs from the launcher in one of the two ids, so a match on vendor alone
    // or product alone would count 2 instead of 1.
    otherProduct.product = 0x0203;
    sim::DeviceDescription otherVendor;
    otherVendor.vendor = 0x1131;
    otherVendor.address = 3;
    sim::DeviceDescription launcher;
    launcher.address = 4;
    const std::string a = usb.AddDevice(otherProduct);
    const std::string b = usb.AddDevice(otherVendor);
    const std::string l = usb.AddDevice(launcher);

    EXPECT_EQ(LauncherCount(), 1);
    BewegungL(0);
    BewegungL(TARGET_ALL);
    EXPECT_TRUE(test::Cycles(usb, a).empty());
    EXPECT_TRUE(test::Cycles(usb, b).empty());
    // One report from index 0 and one from TARGET_ALL.
    EXPECT_EQ(ReportsOf(usb, l), 2u);
}

TEST(IndexRule, NoLauncherMeansNothingSent)
{
    sim::VirtualUsb usb;
    sim::DeviceDescription other;
    other.vendor = 0x046d;
    other.product = 0xc077;
    const std::string mouse = usb.AddDevice(other);
    EXPECT_EQ(LauncherCount(), 0);
    BewegungO(0);
    BewegungO(TARGET_ALL);
    EXPECT_TRUE(test::Cycles(usb, mouse).empty());
}

TEST(IndexRule, BeyondTheHundredTwentyEighthOnlyAllReaches)
{
    sim::VirtualUsb usb;
    const std::vector<std::string> order = test::LauncherOrder(usb.AddLaunchers(130));
    ASSERT_EQ(order.size(), 130u);
    EXPECT_EQ(LauncherCount(), 130);

    usb.ClearOperations();
    // 127 is the highest index that reaches a launcher, though 130 are attached.
    BewegungU(127);
    for (std::size_t i = 0; i < order.size(); ++i) {
        ASSERT_EQ(ReportsOf(usb, order[i]), i == 127 ? 1u : 0u) << i;
    }

    usb.ClearOperations();
    // TARGET_ALL is not bound by that limit: launchers 128 and 129 get their report as well.
    BewegungU(TARGET_ALL);
    for (const std::string& node : order) {
        ASSERT_EQ(ReportsOf(usb, node), 1u) << node;
    }
}

} // namespace
