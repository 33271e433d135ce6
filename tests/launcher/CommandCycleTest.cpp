// What one launcher receives for each exported command.
#include "Korvel.h"
#include "Scenario.h"

#include <gtest/gtest.h>

namespace {

using sim::OpKind;

// Sends each exported command to a launcher on a simulated USB bus and compares the recorded
// operations with the full expected cycle, step by step and byte by byte. One parameterised test
// covers the commands, with a table pairing each function with its report. A separate test covers
// what happens when a kernel driver or another program already holds the interface. In both, the
// devices are plugged in before the command is sent, and the record is read afterwards.
struct CommandCase {
    const char* name;
    void (*send)(int);
    std::vector<std::uint8_t> report;
};

// The two preambles differ only in their sixth and seventh bytes, 00 04 here and 40 02 in the
// second, so sending them in the wrong order shows up in the data comparison.
const std::vector<std::uint8_t> kPreambleA = {0x55, 0x53, 0x42, 0x43, 0x00, 0x00, 0x04, 0x00};
const std::vector<std::uint8_t> kPreambleB = {0x55, 0x53, 0x42, 0x43, 0x00, 0x40, 0x02, 0x00};

// GoogleTest finds this through the type's namespace and uses it to show the parameter, for
// example as BewegungLO.
void PrintTo(const CommandCase& c, std::ostream* out)
{
    *out << "Bewegung" << c.name;
}

class CommandCycle : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandCycle, SendsBothPreamblesThenItsOwnReportInOneCycle)
{
    sim::VirtualUsb usb;
    const std::string node = usb.AddLaunchers(1).front();

    GetParam().send(0);

    const std::vector<sim::Session> cycles = test::Cycles(usb, node);
    ASSERT_EQ(cycles.size(), 1u);
    const sim::Session& ops = cycles.front();
    std::vector<OpKind> kinds;
    for (const sim::Operation& op : ops) {
        // Comparing the kinds as one list makes a failure print the whole sequence, so a missing
        // or extra step is easy to place.
        kinds.push_back(op.kind);
    }
    // No kernel driver holds interface 1 here: the driver query finds none and nothing is detached.
    const std::vector<OpKind> expected = {OpKind::Open,    OpKind::SetConfiguration, OpKind::GetDriver,
                                          OpKind::Claim,   OpKind::Control,          OpKind::Control,
                                          OpKind::Control, OpKind::Release};
    EXPECT_EQ(kinds, expected);
    // Position 1 selects configuration 1; positions 2, 3 and 7 are the driver query, the claim and
    // the release, which must all name interface 1.
    EXPECT_EQ(ops[1].value, 1u);
    EXPECT_EQ(ops[2].value, 1u);
    EXPECT_EQ(ops[3].value, 1u);
    EXPECT_EQ(ops[7].value, 1u);

    const std::vector<std::vector<std::uint8_t>> data = {kPreambleA, kPreambleB, GetParam().report};
    for (std::size_t i = 0; i < 3; ++i) {
        // The transfers follow the open, the configuration, the query and the claim, so they sit
        // at positions 4, 5 and 6. Any step added before them moves this offset.
        const sim::ControlTransfer& c = ops[4 + i].control;
        SCOPED_TRACE(i);
        // These setup fields are the same for both preambles and the report; only the length and
        // the data differ.
        EXPECT_EQ(c.requestType, 0x21);
        EXPECT_EQ(c.request, 0x09);
        EXPECT_EQ(c.value, 0x0002);
        EXPECT_EQ(c.index, 0x0001);
        EXPECT_EQ(c.length, data[i].size());
        EXPECT_EQ(c.timeout, 100u);
        EXPECT_EQ(c.data, data[i]);
    }
}

// A diagonal is the union of its two directions: L is {1} and O is {3}, so LO is {1, 3}. STOP sets
// nothing.
INSTANTIATE_TEST_SUITE_P(EveryExport, CommandCycle,
                         ::testing::Values(CommandCase{"LO", BewegungLO, test::ReportWith({1, 3})},
                                           CommandCase{"O", BewegungO, test::ReportWith({3})},
                                           CommandCase{"RO", BewegungRO, test::ReportWith({2, 3})},
                                           CommandCase{"L", BewegungL, test::ReportWith({1})},
                                           CommandCase{"R", BewegungR, test::ReportWith({2})},
                                           CommandCase{"LU", BewegungLU, test::ReportWith({1, 4})},
                                           CommandCase{"U", BewegungU, test::ReportWith({4})},
                                           CommandCase{"RU", BewegungRU, test::ReportWith({2, 4})},
                                           CommandCase{"STOP", BewegungSTOP, test::ReportWith({})},
                                           CommandCase{"FEUER", BewegungFEUER, test::ReportWith({5})}),
                         [](const ::testing::TestParamInfo<CommandCase>& info) {
                             // The name becomes part of the test's name, so it has to be unique
                             // and made of characters GoogleTest accepts there.
                             return std::string(info.param.name);
                         });

// A desktop's HID driver binds both interfaces; only interface 1 is taken over, and before the claim.
TEST(DriverTakeover, DetachesOnlyInterfaceOneAndOnlyWhenAKernelDriverHoldsIt)
{
    sim::VirtualUsb usb;
    sim::DeviceDescription held;
    held.driver0 = "usbhid";
    held.driver1 = "usbhid";
    const std::string heldNode = usb.AddDevice(held);
    sim::DeviceDescription ours;
    // The node's path is made from bus and address, so a second device on the same bus needs an
    // address of its own.
    ours.address = 3;
    ours.driver1 = "usbfs"; // another user program: not ours to detach
    const std::string oursNode = usb.AddDevice(ours);

    // One call walks both devices, and each gets a cycle of its own to look at.
    BewegungO(TARGET_ALL);

    const sim::Session held1 = test::Cycles(usb, heldNode).at(0);
    ASSERT_GE(held1.size(), 6u);
    EXPECT_EQ(held1[2].kind, OpKind::GetDriver);
    EXPECT_EQ(held1[2].value, 1u);
    // The detach comes between the query and the claim, which moves the claim from position 3 to
    // 4. Claiming first would fail while the driver still holds the interface.
    EXPECT_EQ(held1[3].kind, OpKind::Detach);
    EXPECT_EQ(held1[3].value, 1u);
    EXPECT_EQ(held1[4].kind, OpKind::Claim);
    EXPECT_EQ(held1[4].error, 0) << "the claim must succeed once the driver is gone";
    for (const sim::Operation& op : held1) {
        // Interface 0 has a driver too, but it must be neither asked about nor detached.
        EXPECT_FALSE((op.kind == OpKind::GetDriver || op.kind == OpKind::Detach) && op.value != 1u);
    }

    const sim::Session ours1 = test::Cycles(usb, oursNode).at(0);
    for (const sim::Operation& op : ours1) {
        // A holder named usbfs must be left in place; whether the claim then succeeds is not
        // checked here.
        EXPECT_NE(op.kind, OpKind::Detach);
    }
}

} // namespace
