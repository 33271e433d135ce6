// The virtual devices at the kernel interface, as a USB program meets them:
// usbfs ioctls on the nodes and sysfs under the testbed, through the
// umockdev preload this test runs with.
#include "VirtualUsb.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace {

using Bytes = std::vector<std::uint8_t>;

// One open file of a node.
class Node {
public:
    // A failed open leaves -1 in fd_ and throws nothing, so a test asks IsOpen(). Nothing runs
    // after the open, which keeps its errno readable right after construction; the open-fault test
    // depends on that.
    explicit Node(const std::string& path, int mode = O_RDWR) : fd_(::open(path.c_str(), mode)) {}
    // Closing is more than tidying up here: it is what gives back the interfaces claimed through
    // this file, so the scope of a Node decides how long its claims last.
    ~Node()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // The destructor closes fd_, so two copies would close the same number twice, the second time
    // perhaps hitting a descriptor opened in between.
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    bool IsOpen() const { return fd_ >= 0; }

    // 0 or the errno of the ioctl.
    int Ioctl(unsigned long request, void* arg) const { return ::ioctl(fd_, request, arg) < 0 ? errno : 0; }
    // What the ioctl returns, or minus its errno.
    long Result(unsigned long request, void* arg) const
    {
        const int result = ::ioctl(fd_, request, arg);
        // Positive results survive here, whereas Ioctl() folds them into 0. Tests that care about
        // the number itself need this one, such as the 1 from USBDEVFS_CONNECT or the 8 from
        // HUB_PORTINFO on a root hub.
        return result < 0 ? -errno : result;
    }
    // The parameter is a copy whose address goes to the kernel: usbfs reads an unsigned int
    // through the pointer, not the value from the argument itself.
    int Claim(unsigned interface) const { return Ioctl(USBDEVFS_CLAIMINTERFACE, &interface); }
    int Release(unsigned interface) const { return Ioctl(USBDEVFS_RELEASEINTERFACE, &interface); }
    int SetConfiguration(unsigned value) const { return Ioctl(USBDEVFS_SETCONFIGURATION, &value); }
    // USBDEVFS_IOCTL is an envelope: it names an interface and carries a second request code meant
    // for the driver layer. The data pointer is null because the codes sent this way, such as
    // USBDEVFS_DISCONNECT, have no payload.
    int DriverIoctl(int interface, int code) const
    {
        usbdevfs_ioctl wrapped{interface, code, nullptr};
        return Ioctl(USBDEVFS_IOCTL, &wrapped);
    }
    // `name` is overwritten on failure too, with an empty string, so a driver name from an earlier
    // call cannot be mistaken for this one's.
    int Driver(unsigned interface, std::string* name) const
    {
        usbdevfs_getdriver query{};
        query.interface = interface;
        const int error = Ioctl(USBDEVFS_GETDRIVER, &query);
        *name = error == 0 ? query.driver : "";
        return error;
    }
    // A synchronous control transfer; `data` in: what to send, out: what came back.
    int Control(std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                std::uint16_t length, Bytes* data = nullptr) const
    {
        // The filler is nonzero so that bytes nobody wrote do not pass for a zeroed answer. An OUT
        // transfer called without `data` sends this filler as its payload.
        Bytes buffer(length, 0xee);
        // For an OUT transfer the payload is brought to exactly `length`: a shorter one gets zeros
        // at the end, a longer one is cut. The kernel reads `length` bytes from the pointer, so
        // the buffer must never be smaller than that.
        if (data != nullptr && !(type & USB_DIR_IN)) {
            buffer = *data;
            buffer.resize(length);
        }
        // The 100 is the timeout in milliseconds. The fault test measures it, so changing it here
        // means changing the lower bound there.
        usbdevfs_ctrltransfer ct{type, request, value, index, length, 100, buffer.data()};
        const int result = ::ioctl(fd_, USBDEVFS_CONTROL, &ct);
        // On failure `data` keeps what the caller had in it, so a test that passes an empty vector
        // still finds it empty after a stall.
        if (result < 0) {
            return errno;
        }
        // A device may answer with less than was asked, and the ioctl returns how much. Only that
        // many bytes are handed back: asking for 255 bytes of a 59-byte configuration gives a
        // vector of 59, without the filler behind it.
        if (data != nullptr && (type & USB_DIR_IN)) {
            data->assign(buffer.begin(), buffer.begin() + result);
        }
        return 0;
    }

private:
    // Owned by this object; -1 when the open failed.
    int fd_;
};

// A file that is missing and one that is empty both give "". Attribute checks stay meaningful
// because the values they expect contain at least a newline.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Exists(const std::string& path)
{
    // lstat looks at the last path component itself, so a symbolic link counts as existing even if
    // its target is gone. The checks that a driver link was removed would otherwise pass on a link
    // left dangling.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Gives the last component of a link's target: a link to "../../drivers/usbhid" yields "usbhid".
// In sysfs that is the name of the bound driver.
std::string LinkName(const std::string& path)
{
    char target[PATH_MAX] = {};
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    // Covers a path that does not exist as well as one that is no link, so an unbound interface
    // compares as "".
    if (n <= 0) {
        return "";
    }
    // readlink writes no terminator, so the length has to come from its return value.
    const std::string t(target, static_cast<std::size_t>(n));
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole target.
    return t.substr(t.rfind('/') + 1);
}

// Waits (up to ~10 s, for a busy machine) until done() holds.
template <typename Done> bool Eventually(Done done)
{
    for (int i = 0; i < 1000; ++i) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look after the final sleep, so that a condition met during it still counts. Since
    // done() may act as well as look, as the lambdas that try a claim do, it is not called again
    // once it has returned true.
    return done();
}

// The bytes a full-speed HID launcher with two interfaces describes itself with.
const Bytes kDeviceDescriptor = {18,   1,    0x10, 0x01, 0,    0, 0, 8, 0x30,
                                 0x11, 0x02, 0x02, 0x00, 0x01, 0, 0, 0, 1};

// One control request and what it must give. On success a non-empty `answer` is compared byte for
// byte; an empty one means that just the number of bytes is checked, against answerSize. On an
// error neither is looked at.
struct RequestCase {
    const char* name;
    std::uint8_t type;
    std::uint8_t request;
    std::uint16_t value;
    std::uint16_t index;
    std::uint16_t length;
    int error;              // 0, or the errno usbfs returns (EPIPE: the device stalled)
    Bytes answer;           // the bytes that come back, when checked whole
    std::size_t answerSize; // else only how many
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RequestCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const RequestCase& c, std::ostream* out)
{
    *out << c.name;
}

// Carries no state: the test body builds its own bus for each parameter, so no case can see what
// another did to its device.
class StandardRequest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(StandardRequest, IsAnsweredWithTheDevicesBytesOrStalls)
{
    // Declared before the file on purpose: locals are destroyed in reverse order, so the node is
    // closed while the testbed still exists. The other tests follow the same order.
    sim::VirtualUsb usb;
    const std::string node = usb.AddLaunchers(1).front();
    Node file(node);
    ASSERT_TRUE(file.IsOpen());
    const RequestCase& c = GetParam();

    Bytes data;
    // For a failing case this is the main check, since `data` then remains empty and both
    // comparisons below are skipped.
    EXPECT_EQ(file.Control(c.type, c.request, c.value, c.index, c.length, &data), c.error);
    if (c.error == 0 && !c.answer.empty()) {
        EXPECT_EQ(data, c.answer);
    } else if (c.error == 0) {
        EXPECT_EQ(data.size(), c.answerSize);
    }
    // Recorded like any transfer, with what came back.
    const std::vector<sim::Operation> log = usb.Operations(node);
    ASSERT_FALSE(log.empty());
    // The newest entry must be this request, including requests usbfs turned down before the
    // device saw them: ReportToAMissingInterface is expected in the log with ENOENT.
    EXPECT_EQ(log.back().kind, sim::OpKind::Control);
    EXPECT_EQ(log.back().control.request, c.request);
    EXPECT_EQ(log.back().error, c.error);
}

constexpr std::uint8_t kIn = USB_DIR_IN;
// USB_TYPE_STANDARD and USB_RECIP_DEVICE are both 0, so this constant is 0 and exists to make the
// table readable. The recipient sits in the low bits and decides whether usbfs reads wIndex as an
// interface or as an endpoint.
constexpr std::uint8_t kToDevice = USB_TYPE_STANDARD | USB_RECIP_DEVICE;
constexpr std::uint8_t kToInterface = USB_TYPE_STANDARD | USB_RECIP_INTERFACE;
constexpr std::uint8_t kToEndpoint = USB_TYPE_STANDARD | USB_RECIP_ENDPOINT;
// Class type plus interface recipient gives 0x21; with kIn added it is 0xa1.
constexpr std::uint8_t kHid = USB_TYPE_CLASS | USB_RECIP_INTERFACE;

// For GET_DESCRIPTOR the value holds the descriptor type in its high byte and the index in its low
// one, so 0x0201 asks for the second configuration. Cases that ask for 255 bytes show that the
// answer ends at the descriptor's own length: the 59 of WholeConfiguration is the total that
// ConfigurationHeader announces. MissingInterfaceBeforeLength breaks two rules at once, interface
// 5 and 4097 bytes, to pin down which check comes first. The names become test names, so they must
// be unique and free of spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Launcher, StandardRequest,
    ::testing::Values(
        RequestCase{"DeviceDescriptor", kIn | kToDevice, USB_REQ_GET_DESCRIPTOR, 0x0100, 0, 18, 0,
                    kDeviceDescriptor, 0},
        RequestCase{"DeviceDescriptorFirst8", kIn | kToDevice, USB_REQ_GET_DESCRIPTOR, 0x0100, 0, 8, 0,
                    Bytes(kDeviceDescriptor.begin(), kDeviceDescriptor.begin() + 8), 0},
        RequestCase{"ConfigurationHeader",
                    kIn | kToDevice,
                    USB_REQ_GET_DESCRIPTOR,
                    0x0200,
                    0,
                    9,
                    0,
                    {9, 2, 59, 0, 2, 1, 0, 0x80, 50},
                    0},
        RequestCase{"WholeConfiguration", kIn | kToDevice, USB_REQ_GET_DESCRIPTOR, 0x0200, 0, 255, 0, {}, 59},
        RequestCase{
            "SecondConfigurationStalls", kIn | kToDevice, USB_REQ_GET_DESCRIPTOR, 0x0201, 0, 9, EPIPE, {}, 0},
        RequestCase{
            "NoStringsOnALauncher", kIn | kToDevice, USB_REQ_GET_DESCRIPTOR, 0x0300, 0, 255, EPIPE, {}, 0},
        RequestCase{
            "NoQualifierOnFullSpeed", kIn | kToDevice, USB_REQ_GET_DESCRIPTOR, 0x0600, 0, 10, EPIPE, {}, 0},
        RequestCase{"NoBos", kIn | kToDevice, USB_REQ_GET_DESCRIPTOR, 0x0f00, 0, 5, EPIPE, {}, 0},
        RequestCase{"ReportDescriptorOfInterface0",
                    kIn | kToInterface,
                    USB_REQ_GET_DESCRIPTOR,
                    0x2200,
                    0,
                    255,
                    0,
                    {},
                    21},
        RequestCase{"ReportDescriptorOfInterface1",
                    kIn | kToInterface,
                    USB_REQ_GET_DESCRIPTOR,
                    0x2200,
                    1,
                    255,
                    0,
                    {},
                    27},
        RequestCase{"HidDescriptor",
                    kIn | kToInterface,
                    USB_REQ_GET_DESCRIPTOR,
                    0x2100,
                    1,
                    9,
                    0,
                    {9, 0x21, 0x10, 0x01, 0, 1, 0x22, 27, 0},
                    0},
        RequestCase{"DeviceStatusBusPowered", kIn | kToDevice, USB_REQ_GET_STATUS, 0, 0, 2, 0, {0, 0}, 0},
        RequestCase{"EndpointNotHalted", kIn | kToEndpoint, USB_REQ_GET_STATUS, 0, 0x81, 2, 0, {0, 0}, 0},
        // usbfs finds no interface for it (findintfep), in either direction.
        RequestCase{
            "StatusOfAMissingEndpoint", kIn | kToEndpoint, USB_REQ_GET_STATUS, 0, 0x83, 2, ENOENT, {}, 0},
        // With the direction bit wrong usbfs lets it through; the device stalls.
        RequestCase{"EndpointNumberWithoutItsDirection",
                    kIn | kToEndpoint,
                    USB_REQ_GET_STATUS,
                    0,
                    0x01,
                    2,
                    EPIPE,
                    {},
                    0},
        RequestCase{"Configuration", kIn | kToDevice, USB_REQ_GET_CONFIGURATION, 0, 0, 1, 0, {1}, 0},
        RequestCase{"AlternateSetting", kIn | kToInterface, USB_REQ_GET_INTERFACE, 0, 1, 1, 0, {0}, 0},
        RequestCase{
            "SecondAlternateSettingStalls", kToInterface, USB_REQ_SET_INTERFACE, 1, 1, 0, EPIPE, {}, 0},
        RequestCase{"NoRemoteWakeup", kToDevice, USB_REQ_SET_FEATURE, 1, 0, 0, EPIPE, {}, 0},
        RequestCase{
            "VendorRequestStalls", kIn | USB_TYPE_VENDOR | USB_RECIP_DEVICE, 1, 0, 0, 4, EPIPE, {}, 0},
        RequestCase{"HidGetReport", kIn | kHid, 0x01, 0x0100, 0, 8, 0, Bytes(8, 0), 0},
        RequestCase{"NoBootProtocol", kIn | kHid, 0x03, 0, 1, 1, EPIPE, {}, 0},
        // usbfs checks the recipient before the device sees anything.
        RequestCase{"ReportDescriptorOfAMissingInterface",
                    kIn | kToInterface,
                    USB_REQ_GET_DESCRIPTOR,
                    0x2200,
                    5,
                    255,
                    ENOENT,
                    {},
                    0},
        RequestCase{"ReportToAMissingInterface", kHid, 0x09, 0x0002, 7, 8, ENOENT, {}, 0},
        RequestCase{"MoreThanAPage", kIn | kToDevice, USB_REQ_GET_DESCRIPTOR, 0x0100, 0, 4097, EINVAL, {}, 0},
        RequestCase{"MissingInterfaceBeforeLength",
                    kIn | kToInterface,
                    USB_REQ_GET_DESCRIPTOR,
                    0x2200,
                    5,
                    4097,
                    ENOENT,
                    {},
                    0},
        RequestCase{"InterfaceBeyondTheClaimMask", kHid, 0x09, 0x0002, 70, 8, EINVAL, {}, 0}),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

TEST(StringDescriptors, ComeInUtf16WhenTheDeviceHasThem)
{
    sim::VirtualUsb usb;
    sim::DeviceDescription withStrings;
    // Just one of the strings is set, so the same device shows both a string that exists and one
    // that does not.
    withStrings.manufacturer = "Ab";
    const std::string node = usb.AddDevice(withStrings);
    Node file(node);
    Bytes data;
    ASSERT_EQ(file.Control(kIn | kToDevice, USB_REQ_GET_DESCRIPTOR, 0x0100, 0, 18, &data), 0);
    // An ASSERT, because the request for 0x0301 below relies on the manufacturer string having
    // index 1.
    ASSERT_EQ(data[14], 1) << "iManufacturer";
    EXPECT_EQ(data[15], 0) << "no product string";
    ASSERT_EQ(file.Control(kIn | kToDevice, USB_REQ_GET_DESCRIPTOR, 0x0300, 0, 255, &data), 0);
    // Index 0 is the list of languages rather than a text: its one entry is 0x0409, low byte
    // first, the value passed as wIndex in the next requests.
    EXPECT_EQ(data, (Bytes{4, 3, 0x09, 0x04}));
    ASSERT_EQ(file.Control(kIn | kToDevice, USB_REQ_GET_DESCRIPTOR, 0x0301, 0x0409, 255, &data), 0);
    // The length counts the two header bytes and two bytes per UTF-16 unit: 2 + 2 * 2 = 6 for
    // "Ab".
    EXPECT_EQ(data, (Bytes{6, 3, 'A', 0, 'b', 0}));
    // The device names no second string, so asking for index 2 stalls instead of giving an empty
    // descriptor.
    EXPECT_EQ(file.Control(kIn | kToDevice, USB_REQ_GET_DESCRIPTOR, 0x0302, 0x0409, 255, &data), EPIPE);
}

// Refusals a program meets on a launcher nobody else holds.
TEST(Usbfs, RefusesWhatTheKernelRefuses)
{
    sim::VirtualUsb usb;
    const std::string node = usb.AddLaunchers(1).front();
    Node file(node);
    std::string driver;

    EXPECT_EQ(file.SetConfiguration(9), EINVAL) << "no such configuration";
    EXPECT_EQ(file.Claim(5), ENOENT) << "no such interface";
    EXPECT_EQ(file.Claim(64), EINVAL) << "beyond usbfs's claim mask";
    EXPECT_EQ(file.Release(1), EINVAL) << "not claimed by this file";
    // The interface's existence is checked before its ownership: 5 does not exist and gives
    // ENOENT, while 1 exists unclaimed and gives EINVAL.
    EXPECT_EQ(file.Release(5), ENOENT);
    EXPECT_EQ(file.Driver(1, &driver), ENODATA) << "nothing bound";
    EXPECT_EQ(file.DriverIoctl(1, USBDEVFS_DISCONNECT), ENODATA) << "nothing to detach";
    // The driver request reports a missing interface as EINVAL, where claiming or releasing the
    // same number gives ENOENT. Code that tells errors apart cannot treat the two alike.
    EXPECT_EQ(file.DriverIoctl(5, USBDEVFS_DISCONNECT), EINVAL);

    ASSERT_EQ(file.Claim(1), 0);
    EXPECT_EQ(file.Claim(1), 0) << "claiming again is no error";
    EXPECT_EQ(file.Driver(1, &driver), 0);
    EXPECT_EQ(driver, "usbfs");
    // Configuration 1 is already the active one, and even so setting it again is refused while a
    // driver, here usbfs itself, holds an interface. The release has to come before the next
    // attempt succeeds.
    EXPECT_EQ(file.SetConfiguration(1), EBUSY) << "an interface is bound";
    EXPECT_EQ(file.Release(1), 0);
    EXPECT_EQ(file.SetConfiguration(1), 0);

    // Unconfigured, it has no interfaces at all.
    ASSERT_EQ(file.SetConfiguration(0), 0);
    EXPECT_EQ(file.Claim(1), ENOENT);
    // Differs from the ENOENT of a missing interface: a device without a configuration refuses
    // interface requests altogether.
    EXPECT_EQ(file.Control(kHid, 0x09, 0x0002, 1, 8), EHOSTUNREACH);
    // Setting the configuration brings the interfaces back, unclaimed, which the claim that
    // follows proves.
    EXPECT_EQ(file.SetConfiguration(1), 0);
    EXPECT_EQ(file.Claim(1), 0);
}

TEST(Usbfs, AClaimBelongsToTheFileThatMadeIt)
{
    sim::VirtualUsb usb;
    const std::string node = usb.AddLaunchers(1).front();
    // Both files are opened by the same process, which shows that the owner of a claim is the open
    // file and not the program.
    Node first(node);
    Node second(node);
    Bytes report(8, 0);

    ASSERT_EQ(first.Claim(1), 0);
    EXPECT_EQ(second.Claim(1), EBUSY);
    EXPECT_EQ(second.Control(kHid, 0x09, 0x0002, 1, 8, &report), EBUSY) << "a transfer to a held interface";
    EXPECT_EQ(second.Release(1), EINVAL) << "not its claim to release";

    // A transfer to an unclaimed interface claims it for the sender, as usbfs does.
    EXPECT_EQ(second.Control(kHid, 0x09, 0x0002, 0, 8, &report), 0);
    // Proof of the implicit claim: `second` never called Claim(0), yet its transfer now keeps
    // `first` out.
    EXPECT_EQ(first.Claim(0), EBUSY);

    // Once its holder lets go, the interface is open to the file that was refused before.
    ASSERT_EQ(first.Release(1), 0);
    EXPECT_EQ(second.Claim(1), 0);
}

TEST(Usbfs, ClosingAFileFreesItsClaims)
{
    sim::VirtualUsb usb;
    const std::string node = usb.AddLaunchers(1).front();
    Node other(node);
    {
        // The inner scope ends the holder's life while `other` stays open, so the claim goes away
        // through close() alone, with no release call.
        Node holder(node);
        ASSERT_EQ(holder.Claim(1), 0);
        ASSERT_EQ(other.Claim(1), EBUSY);
    }
    // The emulation learns of the close a moment after it returns.
    EXPECT_TRUE(Eventually([&] { return other.Claim(1) == 0; }));
}

TEST(Usbfs, AClaimOfAnotherProcessHoldsUntilItEnds)
{
    sim::VirtualUsb usb;
    const std::string node = usb.AddLaunchers(1).front();
    // Two pipes keep the processes in step: through `ready` the child says whether it holds the
    // claim, and through `finish` the parent tells it to end. Without them the parent might test
    // before the claim exists or after it is gone.
    int ready[2];
    int finish[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(finish), 0);
    const pid_t child = fork();
    if (child == 0) {
        // Opened after the fork, in the child. A descriptor inherited from the parent would share
        // its open file, and with it the claim, so it would not stand for another program.
        Node holder(node);
        const char claimed = holder.Claim(1) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &claimed, 1);
        char done;
        (void)!read(finish[0], &done, 1);
        // _exit also skips the destructors of objects copied by the fork, above all that of `usb`,
        // which belongs to the parent's running testbed.
        _exit(0); // without releasing: the kernel frees it with the file
    }
    char claimed = 0;
    // Blocks until the child has tried its claim, so everything below runs while that claim
    // stands.
    ASSERT_EQ(read(ready[0], &claimed, 1), 1);
    ASSERT_EQ(claimed, 'y');

    Node mine(node);
    EXPECT_EQ(mine.Claim(1), EBUSY);
    std::string driver;
    EXPECT_EQ(mine.Driver(1, &driver), 0);
    EXPECT_EQ(driver, "usbfs") << "another program's claim shows as usbfs";

    (void)!write(finish[1], "x", 1);
    // Waits for the child to be gone, and so for its file to be closed, before looking for the
    // claim to fall free.
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(Eventually([&] { return mine.Claim(1) == 0; }));
}

TEST(Usbfs, HeldClaimAndKernelDriverRefuseLikeAnotherHolder)
{
    sim::VirtualUsb usb;
    sim::DeviceDescription desktop;
    // Gives interface 0 a bound kernel driver from the start, while interface 1 stays unbound and
    // is held through HoldClaim instead. The two kinds of holder can then be compared on one
    // device.
    desktop.driver0 = "usbhid";
    const std::string node = usb.AddLaunchers(1, desktop).front();
    // Stands in for another program's claim without needing a second process or file. It lasts
    // until DropClaim.
    usb.HoldClaim(node, 1);
    Node file(node);
    std::string driver;

    EXPECT_EQ(file.Claim(1), EBUSY);
    EXPECT_EQ(file.Control(kHid, 0x09, 0x0002, 1, 8), EBUSY);
    EXPECT_EQ(file.Claim(0), EBUSY) << "the HID driver holds interface 0";
    // Either holder alone would be enough for this refusal; neither interface is free at this
    // point.
    EXPECT_EQ(file.SetConfiguration(1), EBUSY);
    EXPECT_EQ(file.Driver(0, &driver), 0);
    EXPECT_EQ(driver, "usbhid");

    usb.DropClaim(node, 1);
    EXPECT_EQ(file.Claim(1), 0);
    // Detaching the kernel driver frees interface 0 for a claim.
    EXPECT_EQ(file.DriverIoctl(0, USBDEVFS_DISCONNECT), 0);
    EXPECT_EQ(file.Claim(0), 0);
}

TEST(Usbfs, FaultsAnswerOnceOrAlways)
{
    sim::VirtualUsb usb;
    const std::string node = usb.AddLaunchers(1).front();
    // The last field says whether the fault lasts: false answers one matching operation, true
    // keeps answering. Each fault waits for its own kind of operation, so the claims below do not
    // touch the one set for control transfers.
    usb.InjectFault(node, {sim::OpKind::Claim, EIO, false});
    usb.InjectFault(node, {sim::OpKind::Control, ETIMEDOUT, true});
    Node file(node);
    EXPECT_EQ(file.Claim(1), EIO);
    EXPECT_EQ(file.Claim(1), 0) << "a once fault is gone after one";
    // Taken from the steady clock, since a change of the wall clock could make the measured time
    // too short or negative.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(file.Control(kHid, 0x09, 0x0002, 1, 8), ETIMEDOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100))
        << "a transfer that times out takes its timeout (100 ms) first";
    // The second identical failure is what tells a lasting fault from one used up by its first
    // answer.
    EXPECT_EQ(file.Control(kHid, 0x09, 0x0002, 1, 8), ETIMEDOUT);
}

TEST(Usbfs, ClearingFaultsEndsTheLastingOnesOnly)
{
    sim::VirtualUsb usb;
    const std::string node = usb.AddLaunchers(1).front();
    // One lasting and one single fault, for different operations, so that the effect of clearing
    // can be seen on each separately.
    usb.InjectFault(node, {sim::OpKind::Claim, EBUSY, true});
    usb.InjectFault(node, {sim::OpKind::Release, EIO, false});
    Node file(node);
    EXPECT_EQ(file.Claim(1), EBUSY);
    usb.ClearLastingFaults(node);
    EXPECT_EQ(file.Claim(1), 0);
    // The release fault has outlived two claims and the clearing, because no release had come
    // along to use it up.
    EXPECT_EQ(file.Release(1), EIO) << "a once fault stays armed";
}

// An open fault fails open() itself. A permission errno refuses write access
// only, as a node's mode does; any other refuses every open.
TEST(Usbfs, AnOpenFaultFailsOpenItself)
{
    sim::VirtualUsb usb;
    const std::string node = usb.AddLaunchers(1).front();
    usb.InjectFault(node, {sim::OpKind::Open, EACCES, false});
    {
        // Passing this open does not consume the fault either: the read-write open below still
        // meets it, though it was armed for one use.
        Node readOnly(node, O_RDONLY);
        EXPECT_TRUE(readOnly.IsOpen()) << "a read-only open passes a refusal of write access";
    }
    {
        // Reset so that the value checked below can only come from this open, not from an earlier
        // failure.
        errno = 0;
        Node refused(node);
        EXPECT_FALSE(refused.IsOpen());
        EXPECT_EQ(errno, EACCES);
    }
    Node next(node);
    ASSERT_TRUE(next.IsOpen()) << "a once fault is gone after one";
    // Shows that the file is usable, not merely that open() returned a descriptor.
    EXPECT_EQ(next.SetConfiguration(1), 0);
    bool openLogged = false;
    for (const sim::Operation& op : usb.Operations(node)) {
        // The whole log is searched because operations after the refused open have been recorded
        // behind it.
        openLogged = openLogged || (op.kind == sim::OpKind::Open && op.error == EACCES);
    }
    EXPECT_TRUE(openLogged);

    usb.InjectFault(node, {sim::OpKind::Open, ENODEV, true});
    // Both modes are tried because ENODEV, unlike EACCES above, is no matter of permission and has
    // to stop a read-only open as well.
    for (int mode : {O_RDWR, O_RDONLY}) {
        errno = 0;
        Node gone(node, mode);
        EXPECT_FALSE(gone.IsOpen());
        EXPECT_EQ(errno, ENODEV);
    }
    usb.ClearLastingFaults(node);
    // The temporary Node lives to the end of this statement and then closes its descriptor.
    EXPECT_TRUE(Node(node).IsOpen()) << "cleared";
}

// libusb 1.0's path: control transfers as URBs, reaped later.
TEST(Usbfs, ControlUrbsAreAnsweredAndLoggedLikeTransfers)
{
    sim::VirtualUsb usb;
    const std::string node = usb.AddLaunchers(1).front();
    Node file(node);

    // Eight bytes of setup packet followed by room for 64 bytes of data, the layout usbfs expects
    // of a control URB. The kernel keeps the addresses of the URB and its buffer until it is
    // reaped, so these objects have to outlive their submission.
    struct Urb {
        std::uint8_t buffer[8 + 64] = {};
        usbdevfs_urb urb{};
    };
    // Places the setup packet at the front and leaves the data part alone, so a caller can fill in
    // the payload beforehand, as the report below does. The result covers submission only; how the
    // transfer went is in the URB's status after reaping.
    auto submit = [&](Urb& u, std::uint8_t type, std::uint8_t request, std::uint16_t value,
                      std::uint16_t index, std::uint16_t length) {
        usb_ctrlrequest setup{type, request, value, index, length};
        std::memcpy(u.buffer, &setup, sizeof setup);
        u.urb.type = USBDEVFS_URB_TYPE_CONTROL;
        u.urb.endpoint = 0;
        u.urb.buffer = u.buffer;
        // Counts the setup packet too: 8 + 18 = 26 for the device descriptor. The length inside
        // the packet is the data part alone.
        u.urb.buffer_length = 8 + length;
        return file.Ioctl(USBDEVFS_SUBMITURB, &u.urb);
    };
    // usbfs hands back the very address that was submitted, which is why the tests compare
    // pointers to know which URB has finished. This variant does not wait, so nullptr means
    // nothing was ready or the ioctl failed.
    auto reap = [&]() -> usbdevfs_urb* {
        void* reaped = nullptr;
        return file.Ioctl(USBDEVFS_REAPURBNDELAY, &reaped) == 0 ? static_cast<usbdevfs_urb*>(reaped)
                                                                : nullptr;
    };

    Urb descriptor;
    ASSERT_EQ(submit(descriptor, kIn | kToDevice, USB_REQ_GET_DESCRIPTOR, 0x0100, 0, 18), 0);
    ASSERT_EQ(reap(), &descriptor.urb);
    EXPECT_EQ(descriptor.urb.status, 0);
    // The setup packet is not counted here, so the answer is 18 bytes long and lies at offsets 8
    // to 25 of the buffer.
    EXPECT_EQ(descriptor.urb.actual_length, 18);
    EXPECT_EQ(Bytes(descriptor.buffer + 8, descriptor.buffer + 26), kDeviceDescriptor);

    Urb stall;
    ASSERT_EQ(submit(stall, kIn | kToDevice, USB_REQ_GET_DESCRIPTOR, 0x0600, 0, 10), 0);
    ASSERT_EQ(reap(), &stall.urb);
    // With a URB a stall is no ioctl error: submission and reaping both succeed, and the failure
    // appears as a negative errno in status. USBDEVFS_CONTROL returns EPIPE for the same request.
    EXPECT_EQ(stall.urb.status, -EPIPE);

    Urb report;
    // Offset 3 of the payload, behind the 8-byte setup packet. The same byte is looked up in the
    // log as data[3], which would catch a setup packet recorded as part of the data.
    report.buffer[8 + 3] = 1;
    ASSERT_EQ(submit(report, kHid, 0x09, 0x0002, 1, 64), 0);
    ASSERT_EQ(reap(), &report.urb);
    EXPECT_EQ(report.urb.actual_length, 64);
    EXPECT_EQ(reap(), nullptr) << "nothing left to reap";

    Urb missing;
    EXPECT_EQ(submit(missing, kHid, 0x09, 0x0002, 7, 8), ENOENT) << "refused at submission";

    // The report arrived as a transfer like USBDEVFS_CONTROL's.
    const std::vector<sim::Operation> log = usb.Operations(node);
    const sim::Operation* last = nullptr;
    for (const sim::Operation& op : log) {
        // 64 is a length no other control request in this test has (18, 10 and 8), so it singles
        // out the report whatever is logged around it.
        if (op.kind == sim::OpKind::Control && op.control.length == 64) {
            last = &op;
        }
    }
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->control.requestType, kHid);
    EXPECT_EQ(last->control.index, 1);
    EXPECT_EQ(last->control.data.size(), 64u);
    EXPECT_EQ(last->control.data[3], 1);

    // An interrupt IN URB waits (the device reports nothing) until discarded.
    std::uint8_t in[8];
    usbdevfs_urb interrupt{};
    interrupt.type = USBDEVFS_URB_TYPE_INTERRUPT;
    interrupt.endpoint = 0x81;
    interrupt.buffer = in;
    interrupt.buffer_length = sizeof in;
    ASSERT_EQ(file.Ioctl(USBDEVFS_SUBMITURB, &interrupt), 0);
    EXPECT_EQ(reap(), nullptr);
    // Discarding ends the URB but does not take it off the file: it still has to be reaped, and
    // its status is final only then.
    EXPECT_EQ(file.Ioctl(USBDEVFS_DISCARDURB, &interrupt), 0);
    ASSERT_EQ(reap(), &interrupt);
    EXPECT_EQ(interrupt.status, -ENOENT) << "usb_kill_urb's status";
    EXPECT_EQ(file.Ioctl(USBDEVFS_DISCARDURB, &interrupt), EINVAL) << "no longer pending";
    // Reusing the structure is possible because it has been reaped and the kernel no longer refers
    // to it.
    interrupt.endpoint = 0x83;
    EXPECT_EQ(file.Ioctl(USBDEVFS_SUBMITURB, &interrupt), ENOENT) << "no such endpoint";
}

// The usbfs requests beyond the command cycle, each with what devio.c
// answers: the ioctl's result, or minus its errno.
struct IoctlCase {
    const char* name;
    // Receives a freshly opened file of a new launcher. It may make preparatory calls, such as a
    // claim, and returns the outcome of the request under test in the manner of Node::Result.
    std::function<long(const Node&)> call;
    long expected;
};

// Takes the argument by value to give it an address, so a case can pass a literal or a braced
// structure. Whatever the kernel writes back lands in this copy and is lost; cases that read an
// answer call Result() themselves. T has to match what the kernel reads, hence the `u` on the
// endpoint numbers.
template <typename T> long Call(const Node& file, unsigned long request, T arg)
{
    return file.Result(request, &arg);
}

// Like Node::DriverIoctl, but it keeps a positive result. USBDEVFS_CONNECT needs that, since its
// success is 1 and not 0.
long DriverRequest(const Node& file, int interface, int code)
{
    usbdevfs_ioctl wrapped{interface, code, nullptr};
    return file.Result(USBDEVFS_IOCTL, &wrapped);
}

// Always addresses the interrupt endpoint 0x81; `type` may deliberately disagree with it. This
// shows which combinations usbfs accepts: a bulk URB goes through there, a control URB does not.
long SubmitInterruptUrb(const Node& file, unsigned char type, unsigned flags)
{
    // Static because the kernel keeps both addresses after a successful submission and this
    // function never reaps the URB. On the stack they would be gone while still referred to.
    static std::uint8_t buffer[8];
    static usbdevfs_urb urb;
    // The static URB is cleared on each call, so flags or status from the previous case do not
    // leak into this one.
    urb = usbdevfs_urb{};
    urb.type = type;
    urb.endpoint = 0x81;
    urb.flags = flags;
    urb.buffer = buffer;
    urb.buffer_length = sizeof buffer;
    const long result = file.Result(USBDEVFS_SUBMITURB, &urb);
    // An accepted URB would wait for as long as the device stays silent, so it is ended here. The
    // result of the submission was saved first and is what the case reports.
    if (result == 0) {
        file.Ioctl(USBDEVFS_DISCARDURB, &urb);
    }
    return result;
}

// Each entry runs twice: on a writable file against `expected`, and on a read-only one where
// everything must give -EPERM. A new entry therefore has to pass on the ioctl's error when its
// first call is refused, as ConnInfoEx does by checking the result before using the structure.
const IoctlCase kIoctls[] = {
    {"Reset", [](const Node& f) { return f.Result(USBDEVFS_RESET, nullptr); }, 0},
    {"ClearHalt", [](const Node& f) { return Call(f, USBDEVFS_CLEAR_HALT, 0x81u); }, 0},
    {"ClearHaltOfAMissingEndpoint", [](const Node& f) { return Call(f, USBDEVFS_CLEAR_HALT, 0x83u); },
     -ENOENT},
    {"ClearHaltOfNoAddress", [](const Node& f) { return Call(f, USBDEVFS_CLEAR_HALT, 0x1fu); }, -EINVAL},
    {"ResetEndpoint", [](const Node& f) { return Call(f, USBDEVFS_RESETEP, 0x82u); }, 0},
    {"AlternateSetting0",
     [](const Node& f) {
         // The fields are the interface and then the alternate setting: interface 1, setting 0.
         return Call(f, USBDEVFS_SETINTERFACE, usbdevfs_setinterface{1, 0});
     },
     0},
    {"AlternateSetting1",
     [](const Node& f) {
         return Call(f, USBDEVFS_SETINTERFACE, usbdevfs_setinterface{1, 1});
     },
     -EINVAL},
    {"AlternateOfAMissingInterface",
     [](const Node& f) {
         return Call(f, USBDEVFS_SETINTERFACE, usbdevfs_setinterface{5, 0});
     },
     -ENOENT},
    {"DisconnectClaim",
     [](const Node& f) { return Call(f, USBDEVFS_DISCONNECT_CLAIM, usbdevfs_disconnect_claim{}); }, 0},
    {"DisconnectClaimOfAMissingInterface",
     [](const Node& f) {
         usbdevfs_disconnect_claim dc{};
         dc.interface = 5;
         return Call(f, USBDEVFS_DISCONNECT_CLAIM, dc);
     },
     -EINVAL},
    // CONNECT returns what device_attach does: 1, usbhid took it.
    {"ConnectBindsTheKernelDriver", [](const Node& f) { return DriverRequest(f, 1, USBDEVFS_CONNECT); }, 1},
    {"ConnectWhileClaimed",
     [](const Node& f) {
         // The claim binds usbfs to the interface, so there is no room for a kernel driver and
         // CONNECT is refused. The claim's own result is left unchecked; without it this case
         // would return 1.
         f.Claim(1);
         return DriverRequest(f, 1, USBDEVFS_CONNECT);
     },
     -EBUSY},
    {"ConnectToAMissingInterface", [](const Node& f) { return DriverRequest(f, 5, USBDEVFS_CONNECT); },
     -EINVAL},
    {"BulkInOnTheInterruptEndpointTimesOut",
     [](const Node& f) {
         std::uint8_t in[8];
         // The 50 is a timeout in milliseconds. The device has nothing to report, so the transfer
         // runs into it. The endpoint exists, which is why this is not the ENOENT of the next
         // case.
         return Call(f, USBDEVFS_BULK, usbdevfs_bulktransfer{0x81, sizeof in, 50, in});
     },
     -ETIMEDOUT},
    {"BulkToAMissingEndpoint",
     [](const Node& f) {
         std::uint8_t out[8] = {};
         return Call(f, USBDEVFS_BULK, usbdevfs_bulktransfer{0x01, sizeof out, 50, out});
     },
     -ENOENT},
    {"BulkUrbOnTheInterruptEndpoint",
     [](const Node& f) { return SubmitInterruptUrb(f, USBDEVFS_URB_TYPE_BULK, 0); }, 0},
    {"UrbWithUnknownFlags",
     [](const Node& f) { return SubmitInterruptUrb(f, USBDEVFS_URB_TYPE_INTERRUPT, 0x1000); }, -EINVAL},
    {"IsoAsapOnAnInterruptUrb",
     [](const Node& f) { return SubmitInterruptUrb(f, USBDEVFS_URB_TYPE_INTERRUPT, USBDEVFS_URB_ISO_ASAP); },
     -EINVAL},
    {"ControlUrbOnTheInterruptEndpoint",
     [](const Node& f) { return SubmitInterruptUrb(f, USBDEVFS_URB_TYPE_CONTROL, 0); }, -EINVAL},
    {"FullSpeed", [](const Node& f) { return f.Result(USBDEVFS_GET_SPEED, nullptr); }, USB_SPEED_FULL},
    {"ConnInfoEx",
     [](const Node& f) {
         usbdevfs_conninfo_ex ci{};
         // The size of the buffer is part of the request number itself, so the kernel knows how
         // much it may write. The next case uses this to offer just two bytes.
         const long result = f.Result(USBDEVFS_CONNINFO_EX(sizeof ci), &ci);
         // Packs four fields into one number for the table: bus 1, address 2, one port in the path
         // and port 1 give 1000 + 200 + 10 + 1 = 1211. An error is passed on unchanged.
         return result != 0 ? result : ci.busnum * 1000 + ci.devnum * 100 + ci.num_ports * 10 + ci.ports[0];
     },
     1211},
    {"ConnInfoExTooShort",
     [](const Node& f) {
         std::uint16_t tiny = 0;
         return f.Result(USBDEVFS_CONNINFO_EX(sizeof tiny), &tiny);
     },
     -EINVAL},
    {"DiscSignal", [](const Node& f) { return Call(f, USBDEVFS_DISCSIGNAL, usbdevfs_disconnectsignal{}); },
     0},
    {"ForbidSuspend", [](const Node& f) { return f.Result(USBDEVFS_FORBID_SUSPEND, nullptr); }, 0},
    {"AllowSuspend", [](const Node& f) { return f.Result(USBDEVFS_ALLOW_SUSPEND, nullptr); }, 0},
    {"Capabilities",
     [](const Node& f) {
         std::uint32_t caps = 0;
         const long result = f.Result(USBDEVFS_GET_CAPABILITIES, &caps);
         return result != 0 ? result : static_cast<long>(caps);
     },
     USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
         USBDEVFS_CAP_BULK_SCATTER_GATHER | USBDEVFS_CAP_REAP_AFTER_DISCONNECT |
         USBDEVFS_CAP_DROP_PRIVILEGES | USBDEVFS_CAP_CONNINFO_EX | USBDEVFS_CAP_SUSPEND},
    // Dropped privileges keep the interfaces in the mask only, and no driver can be detached.
    {"DropPrivileges", [](const Node& f) { return Call(f, USBDEVFS_DROP_PRIVILEGES, 0x2u); }, 0},
    {"ClaimOutsideTheKeptMask",
     [](const Node& f) {
         // Bit n of the mask stands for interface n, so 0x2 keeps interface 1 and shuts out
         // interface 0.
         Call(f, USBDEVFS_DROP_PRIVILEGES, 0x2u);
         return f.Claim(0) == 0 ? 0L : -static_cast<long>(f.Claim(0));
     },
     -EACCES},
    {"ClaimInsideTheKeptMask",
     [](const Node& f) {
         Call(f, USBDEVFS_DROP_PRIVILEGES, 0x2u);
         return -static_cast<long>(f.Claim(1));
     },
     0},
    {"DetachAfterDroppingPrivileges",
     [](const Node& f) {
         // The mask 0x3 includes interface 0, so the refusal comes from the lost privilege to
         // detach and not from the mask. Nothing is bound there either, yet the answer is EACCES
         // and not ENODATA: privilege is checked first.
         Call(f, USBDEVFS_DROP_PRIVILEGES, 0x3u);
         return DriverRequest(f, 0, USBDEVFS_DISCONNECT);
     },
     -EACCES},
};

TEST(UsbfsIoctls, AreAnsweredAsDevioAnswersThem)
{
    for (const IoctlCase& c : kIoctls) {
        // A new bus for each entry, because several of them leave something behind, such as a
        // claim, a bound driver or dropped privileges. The name in the message tells which entry
        // failed.
        sim::VirtualUsb usb;
        const std::string node = usb.AddLaunchers(1).front();
        Node file(node);
        ASSERT_TRUE(file.IsOpen());
        EXPECT_EQ(c.call(file), c.expected) << c.name;
    }
}

// usbdev_ioctl checks for write access before anything else.
TEST(UsbfsIoctls, AFileOpenedReadOnlyGetsEpermFromEveryOne)
{
    sim::VirtualUsb usb;
    const std::string node = usb.AddLaunchers(1).front();
    Node readOnly(node, O_RDONLY);
    ASSERT_TRUE(readOnly.IsOpen());
    for (const IoctlCase& c : kIoctls) {
        // Holds for the entries that prepare something first, too: their claim or dropped
        // privilege is refused in the same way, and so is the request that follows.
        EXPECT_EQ(c.call(readOnly), -EPERM) << c.name;
    }
    EXPECT_EQ(readOnly.Claim(0), EPERM);
    EXPECT_EQ(readOnly.Control(kIn | kToDevice, USB_REQ_GET_DESCRIPTOR, 0x0100, 0, 18), EPERM);
    // Opened while the read-only file is still open, so a claim wrongly granted to that file would
    // show up here as EBUSY.
    Node writable(node);
    EXPECT_EQ(writable.Claim(0), 0) << "the read-only file claimed nothing";
}

// What an unplug does to a file still open: its waiting URB ends with
// ESHUTDOWN and can be reaped, then ENODEV; read() and requests give ENODEV.
TEST(UsbfsIoctls, AnUnplugEndsWhatIsPendingAndRefusesTheRest)
{
    sim::VirtualUsb usb;
    const std::string node = usb.AddLaunchers(1).front();
    Node file(node);
    std::uint8_t in[8];
    usbdevfs_urb interrupt{};
    interrupt.type = USBDEVFS_URB_TYPE_INTERRUPT;
    interrupt.endpoint = 0x81;
    interrupt.buffer = in;
    interrupt.buffer_length = sizeof in;
    ASSERT_EQ(file.Ioctl(USBDEVFS_SUBMITURB, &interrupt), 0);

    // The URB is pending and the file open at this moment, the state whose end this test is about.
    usb.Unplug(node);

    void* reaped = nullptr;
    // Reaping comes first because it is the one request that still has something to deliver. Once
    // the finished URB is taken, the same call gives ENODEV as well.
    ASSERT_EQ(file.Ioctl(USBDEVFS_REAPURBNDELAY, &reaped), 0) << "reaped after the unplug";
    EXPECT_EQ(reaped, &interrupt);
    EXPECT_EQ(interrupt.status, -ESHUTDOWN);
    EXPECT_EQ(file.Ioctl(USBDEVFS_REAPURBNDELAY, &reaped), ENODEV) << "nothing left";
    EXPECT_EQ(file.Ioctl(USBDEVFS_DISCARDURB, &interrupt), ENODEV);
    EXPECT_EQ(file.Result(USBDEVFS_GET_SPEED, nullptr), -ENODEV);
}

// Opens racing an unplug, as a program enumerating just then makes them:
// each file opened answers or gives ENODEV, and the program lives on (a
// connection of umockdev's not yet accepted when its socket closed ended the
// program at its next ioctl). The last open of each round fails, and enough
// of them would fill umockdev's table. Enough rounds to wrap the device
// numbers, so nodes are taken again after their device went.
TEST(Hotplug, AnOpenRacingAnUnplugAnswersOrGivesEnodev)
{
    sim::VirtualUsb usb;
    usb.AddLaunchers(1);
    // Filled by the opener threads and read by the main one. It needs no lock, since one opener
    // runs at a time and each is joined before the next starts and before the set is read.
    std::set<int> answers;
    for (int round = 0; round < 150; ++round) {
        const std::string node = usb.Plug();
        // Keeps opening, asking and closing until the node is gone, so that the unplug can fall
        // between any two of these steps. The failed open is the thread's way out.
        std::thread opener([&] {
            for (;;) {
                const int fd = ::open(node.c_str(), O_RDWR);
                if (fd < 0) {
                    return; // gone
                }
                usbdevfs_connectinfo info{};
                // Records the outcome instead of asserting it here; the accepted ones are taken
                // out after all rounds.
                answers.insert(::ioctl(fd, USBDEVFS_CONNECTINFO, &info) < 0 ? errno : 0);
                ::close(fd);
            }
        });
        // Shifts the unplug from round to round: the delay runs through 0, 50, up to 300
        // microseconds and starts again every seventh round, so round 9 waits 100.
        std::this_thread::sleep_for(std::chrono::microseconds(round % 7 * 50));
        usb.Unplug(node);
        // The thread uses `node` by reference, so it must have ended before this round's string is
        // destroyed.
        opener.join();
    }
    // With the two permitted outcomes removed, anything left is an error of its own. The message
    // reads the first element only when the check fails, so an empty set is never dereferenced.
    answers.erase(0);
    answers.erase(ENODEV);
    EXPECT_TRUE(answers.empty()) << "another errno: " << *answers.begin();
}

// umockdev's preload aborts a program at its 51st open emulated device; ours
// says why first.
TEST(Preload, SaysWhyAProgramHoldingMoreThanFiftyDevicesEnds)
{
    sim::VirtualUsb usb;
    // One more than the fifty a program may hold, so the child reaches the limit exactly at
    // nodes.back(), the name expected in the message.
    const std::vector<std::string> nodes = usb.AddLaunchers(51);
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    // The program that is to be aborted has to be a child, or the test run itself would end.
    const pid_t child = fork();
    if (child == 0) {
        // Sends the child's last words into the pipe, as the message goes to standard error.
        dup2(err[1], STDERR_FILENO);
        std::vector<int> held;
        for (const std::string& node : nodes) {
            // The descriptors are kept and never closed, since it is the number held at once that
            // counts.
            held.push_back(::open(node.c_str(), O_RDWR));
        }
        // Reached only if the 51st open did not end the program; the check for a signal then
        // fails.
        _exit(0);
    }
    // While the parent keeps its own write end open, the pipe never reports its end and the loop
    // below would wait for ever after the child is gone.
    close(err[1]);
    std::string said;
    char buffer[512];
    // Reads until the end of the pipe before waiting for the child, so a long message cannot fill
    // the pipe and leave both processes waiting for each other.
    for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;) {
        said.append(buffer, static_cast<std::size_t>(n));
    }
    close(err[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_NE(said.find("korvel-sim: this program opens " + nodes.back() + " while it holds 50 virtual USB"),
              std::string::npos)
        << said;
    EXPECT_TRUE(WIFSIGNALED(status)) << "umockdev's preload let it go on: said " << said;
}

// The hub driver's HUB_PORTINFO on a root hub, as libusb 0.1 finds children with it.
TEST(RootHub, TellsTheAddressAtEachPort)
{
    sim::VirtualUsb usb;
    const std::vector<std::string> nodes = usb.AddLaunchers(2);
    // Address 1 on a bus is its root hub; the devices added get addresses from 2 up.
    Node hub("/dev/bus/usb/001/001");
    ASSERT_TRUE(hub.IsOpen());
    usbdevfs_hub_portinfo info{};
    // Prefilled so that the 0 expected for an empty port must have been written by the hub and is
    // not left over from initialisation.
    std::memset(&info, 0x55, sizeof info);
    usbdevfs_ioctl wrapped{0, static_cast<int>(USBDEVFS_HUB_PORTINFO), &info};
    EXPECT_EQ(hub.Result(USBDEVFS_IOCTL, &wrapped), 8);
    EXPECT_EQ(info.nports, 8);
    // Index 0 is port 1. The two launchers sit at the first two ports with addresses 2 and 3, and
    // an empty port reads 0.
    EXPECT_EQ(info.port[0], 2);
    EXPECT_EQ(info.port[1], 3);
    EXPECT_EQ(info.port[2], 0);
    std::string driver;
    EXPECT_EQ(hub.Driver(0, &driver), 0);
    EXPECT_EQ(driver, "hub");
    // The hub driver holds the interface like any other kernel driver, so a claim is refused.
    EXPECT_EQ(hub.Claim(0), EBUSY);
}

// hub.c gives the lowest free address after the last one given, and wraps
// round past 127 instead of going to another bus.
TEST(Hotplug, DeviceNumbersWrapWithinTheirBus)
{
    sim::VirtualUsb usb;
    // Fills the bus: address 1 is the root hub's, which leaves 2 to 127 for devices, 126 in all.
    const std::vector<std::string> nodes = usb.AddLaunchers(126);
    EXPECT_EQ(nodes.back(), "/dev/bus/usb/001/127");
    // Node i has address i + 2, so index 10 is 012. The higher of the two is freed first, so that
    // the order of reuse below cannot be explained by the order of the unplugs.
    usb.Unplug(nodes[10]); // 012
    usb.Unplug(nodes[4]);  // 006
    EXPECT_EQ(usb.Plug(), "/dev/bus/usb/001/006") << "the lowest free one, from the start";
    usbdevfs_connectinfo info{};
    // The address was used before by another device, so this makes sure the node leads to the new
    // one and not to the one unplugged.
    EXPECT_EQ(Node("/dev/bus/usb/001/006").Ioctl(USBDEVFS_CONNECTINFO, &info), 0) << "the new device answers";
    EXPECT_EQ(info.devnum, 6u);
    EXPECT_EQ(usb.Plug(), "/dev/bus/usb/001/012") << "the next free one after it";
    // The two gaps are filled again, so bus 1 has no address left.
    EXPECT_EQ(usb.Plug(), "/dev/bus/usb/002/002") << "only a full bus sends it to the next";
}

std::string SysDir(const sim::VirtualUsb& usb)
{
    return usb.Dir() + "/sys";
}

// Reads a sysfs attribute as a program would, through /sys/bus/usb/devices.
std::string Attribute(const sim::VirtualUsb& usb, const std::string& entry, const char* name)
{
    // Goes through the link in the bus directory rather than the device's real path, so a broken
    // link makes the value come back as "".
    return ReadFile(SysDir(usb) + "/bus/usb/devices/" + entry + "/" + name);
}

TEST(Sysfs, EachDeviceSitsAtItsPortUnderItsBussRootHub)
{
    sim::VirtualUsb usb;
    // Four more than bus 1 can take, so the loop also covers devices on a second bus.
    const std::vector<std::string> nodes = usb.AddLaunchers(130);
    std::set<std::string> ports;
    for (const std::string& node : nodes) {
        const std::string port = usb.PortPath(node);
        EXPECT_TRUE(ports.insert(port).second) << "two devices at " << port;
        // As a lookup by bus and address finds it on a real machine.
        const int bus = std::stoi(node.substr(13, 3));
        // The paths have a fixed shape: in "/dev/bus/usb/002/005" the bus is at offsets 13 to 15
        // and the address at 17 to 19. The conversion drops the leading zeros, which sysfs does
        // not write.
        const int address = std::stoi(node.substr(17, 3));
        EXPECT_EQ(Attribute(usb, port, "busnum"), std::to_string(bus) + "\n") << port;
        EXPECT_EQ(Attribute(usb, port, "devnum"), std::to_string(address) + "\n") << port;
        EXPECT_EQ(port.substr(0, port.find('-')), std::to_string(bus));
        EXPECT_EQ(usb.SysfsPath(node).substr(usb.SysfsPath(node).rfind('/') + 1), port);
        // "/usb1/" is six characters long, so if it starts five before the last slash, its own
        // closing slash is that last one. The device directory then lies directly under its root
        // hub, with nothing in between.
        EXPECT_EQ(usb.SysfsPath(node).find("/usb" + std::to_string(bus) + "/"),
                  usb.SysfsPath(node).rfind('/') - 5);
    }
    EXPECT_EQ(ReadFile(SysDir(usb) + "/bus/usb/devices/usb2/idVendor"), "1d6b\n");
    EXPECT_EQ(ReadFile(SysDir(usb) + "/bus/usb/devices/usb2/devnum"), "1\n");
    // SysfsPath names the real directory, so its parent is the root hub; `..` is resolved from
    // there.
    EXPECT_EQ(ReadFile(usb.Dir() + usb.SysfsPath(nodes.front()) + "/../maxchild"), "126\n");
}

TEST(Sysfs, AttributesAreTheKernelsWithTheirNewline)
{
    sim::VirtualUsb usb;
    sim::DeviceDescription desktop;
    desktop.driver0 = "usbhid";
    const std::string node = usb.AddLaunchers(1, desktop).front();
    const std::string port = usb.PortPath(node);
    // Formats matter as much as values, since programs parse these texts: bNumInterfaces and
    // version are padded with a space, and the ids are hexadecimal without a prefix. devpath is
    // the port name without its bus, "1" for "1-1". bMaxPower is in milliamperes, twice the 50 in
    // the configuration descriptor.
    const std::pair<const char*, std::string> expected[] = {
        {"idVendor", "1130\n"},     {"idProduct", "0202\n"},       {"bcdDevice", "0100\n"},
        {"bDeviceClass", "00\n"},   {"bNumConfigurations", "1\n"}, {"bConfigurationValue", "1\n"},
        {"bNumInterfaces", " 2\n"}, {"bMaxPacketSize0", "8\n"},    {"speed", "12\n"},
        {"version", " 1.10\n"},     {"maxchild", "0\n"},           {"devpath", port.substr(2) + "\n"},
        {"bmAttributes", "80\n"},   {"bMaxPower", "100mA\n"},
    };
    for (const auto& [name, value] : expected) {
        EXPECT_EQ(Attribute(usb, port, name), value) << name;
    }
    // The binary file holds the device descriptor and, right behind it, the whole configuration.
    EXPECT_EQ(Attribute(usb, port, "descriptors").size(), 18u + 59u);
    // Interfaces have entries of their own, named by device, configuration and interface number:
    // ":1.1" is interface 1 of configuration 1.
    EXPECT_EQ(Attribute(usb, port + ":1.1", "bInterfaceClass"), "03\n");
    EXPECT_EQ(Attribute(usb, port + ":1.1", "bInterfaceNumber"), "01\n");
    EXPECT_EQ(Attribute(usb, port + ":1.0", "bNumEndpoints"), "01\n");

    // Every text attribute of the device, its interfaces and its root hub ends with a newline.
    for (const std::string& entry : {port, port + ":1.0", port + ":1.1", std::string("usb1")}) {
        const std::string dir = SysDir(usb) + "/bus/usb/devices/" + entry;
        DIR* d = opendir(dir.c_str());
        ASSERT_NE(d, nullptr) << dir;
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            // Leaves out what is no text attribute with a single value: the binary descriptors,
            // uevent, and links or directories such as the driver link.
            if (name[0] == '.' || name == "descriptors" || name == "uevent" || e->d_type != DT_REG) {
                continue;
            }
            const std::string value = ReadFile(dir + "/" + name);
            EXPECT_TRUE(!value.empty() && value.back() == '\n') << entry << "/" << name;
        }
        closedir(d);
    }

    // The driver link follows who holds each interface.
    const std::string interface0 = SysDir(usb) + "/bus/usb/devices/" + port + ":1.0/driver";
    const std::string interface1 = SysDir(usb) + "/bus/usb/devices/" + port + ":1.1/driver";
    EXPECT_EQ(LinkName(interface0), "usbhid");
    // Interface 1 was given no driver, so it has no link at all, as opposed to a link with an
    // empty target.
    EXPECT_FALSE(Exists(interface1));
    Node file(node);
    ASSERT_EQ(file.Claim(1), 0);
    EXPECT_EQ(LinkName(interface1), "usbfs");
    ASSERT_EQ(file.DriverIoctl(0, USBDEVFS_DISCONNECT), 0);
    // Detaching leaves the interface unbound; usbfs takes its place only after a claim.
    EXPECT_FALSE(Exists(interface0));
    ASSERT_EQ(file.Release(1), 0);
    EXPECT_FALSE(Exists(interface1));
}

// endpoint.c, port.c and the driver core: an ep_XX directory per endpoint,
// the device's link to its hub port, each driver's links to what it holds,
// and urbnum counting what usbfs submitted.
TEST(Sysfs, EndpointsPortDriversAndUrbCount)
{
    sim::VirtualUsb usb;
    sim::DeviceDescription desktop;
    // Both interfaces start with the kernel driver, so one can change hands while the other shows
    // that it is left alone.
    desktop.driver0 = desktop.driver1 = "usbhid";
    const std::string node = usb.AddLaunchers(1, desktop).front();
    const std::string port = usb.PortPath(node);
    const std::pair<std::string, std::string> endpoints[] = {
        {port + "/ep_00/type", "Control\n"},        {port + "/ep_00/direction", "both\n"},
        {port + "/ep_00/wMaxPacketSize", "0008\n"}, {port + ":1.0/ep_81/type", "Interrupt\n"},
        {port + ":1.0/ep_81/interval", "10ms\n"},   {port + ":1.1/ep_82/bEndpointAddress", "82\n"},
        {port + ":1.1/ep_82/direction", "in\n"},
    };
    for (const auto& [path, value] : endpoints) {
        EXPECT_EQ(ReadFile(SysDir(usb) + "/bus/usb/devices/" + path), value) << path;
    }
    EXPECT_EQ(ReadFile(SysDir(usb) + "/bus/usb/devices/" + port + "/port/connect_type"), "hotplug\n");
    const std::string drivers = SysDir(usb) + "/bus/usb/drivers/";
    // Asks for a file behind the link, so the link has to lead to the interface's real directory
    // and not merely exist.
    EXPECT_TRUE(Exists(drivers + "usbhid/" + port + ":1.0/bInterfaceNumber"));
    EXPECT_EQ(Attribute(usb, port, "urbnum"), "0\n");

    Node file(node);
    // Has to come before the claim, which would be refused with EBUSY while usbhid is bound.
    ASSERT_EQ(file.DriverIoctl(1, USBDEVFS_DISCONNECT), 0);
    ASSERT_EQ(file.Claim(1), 0);
    EXPECT_FALSE(Exists(drivers + "usbhid/" + port + ":1.1"));
    EXPECT_TRUE(Exists(drivers + "usbfs/" + port + ":1.1/bInterfaceNumber"));
    Bytes report(8, 0);
    ASSERT_EQ(file.Control(kHid, 0x09, 0x0200, 1, 8, &report), 0);
    ASSERT_EQ(file.Control(kHid, 0x09, 0x0200, 1, 8, &report), 0);
    // Exactly the two transfers: neither the detach nor the claim before them sends anything to
    // the device.
    EXPECT_EQ(Attribute(usb, port, "urbnum"), "2\n");

    // Unplugged with interface 1 still claimed and interface 0 still bound, so the links of both
    // drivers have to be cleaned up.
    usb.Unplug(node);
    EXPECT_FALSE(Exists(drivers + "usbfs/" + port + ":1.1"));
    EXPECT_FALSE(Exists(drivers + "usbhid/" + port + ":1.0"));
}

// usb_set_configuration: unconfigured, the device has no interfaces in sysfs.
TEST(Sysfs, FollowsTheConfiguration)
{
    sim::VirtualUsb usb;
    const std::string node = usb.AddLaunchers(1).front();
    const std::string port = usb.PortPath(node);
    Node file(node);
    ASSERT_EQ(file.SetConfiguration(0), 0);
    // Without a configuration the attribute is an empty line, not "0". A missing file would read
    // as "" and fail here.
    EXPECT_EQ(Attribute(usb, port, "bConfigurationValue"), "\n");
    EXPECT_FALSE(Exists(SysDir(usb) + "/bus/usb/devices/" + port + ":1.0"));
    // Looks at the real directory, while the line above looks at the bus entry; removing one does
    // not remove the other.
    EXPECT_FALSE(Exists(usb.Dir() + usb.SysfsPath(node) + "/" + port + ":1.1"));

    ASSERT_EQ(file.SetConfiguration(1), 0);
    EXPECT_EQ(Attribute(usb, port, "bConfigurationValue"), "1\n");
    EXPECT_EQ(Attribute(usb, port + ":1.1", "bInterfaceClass"), "03\n");

    // Unplugged unconfigured, it leaves nothing behind.
    ASSERT_EQ(file.SetConfiguration(0), 0);
    usb.Unplug(node);
    EXPECT_FALSE(Exists(usb.Dir() + usb.SysfsPath(node)));
    EXPECT_FALSE(Exists(SysDir(usb) + "/bus/usb/devices/" + port + ":1.0"));
}

TEST(Hotplug, UnplugRemovesNodeAndEntriesAndPlugTakesTheFreePort)
{
    sim::VirtualUsb usb;
    const std::vector<std::string> nodes = usb.AddLaunchers(3);
    const std::string gone = nodes[1];
    const std::string port = usb.PortPath(gone);
    // Stays open across the unplug with a claim on it, to see how an old file is answered
    // afterwards.
    Node open(gone);
    ASSERT_EQ(open.Claim(1), 0);

    usb.Unplug(gone);

    EXPECT_FALSE(usb.Attached(gone));
    // The node is looked up under the testbed's own directory, since Dir() is where the virtual
    // /dev and /sys lie.
    EXPECT_FALSE(Exists(usb.Dir() + gone));
    EXPECT_FALSE(Exists(SysDir(usb) + "/bus/usb/devices/" + port));
    EXPECT_FALSE(Exists(SysDir(usb) + "/bus/usb/devices/" + port + ":1.1"));
    EXPECT_FALSE(Exists(usb.Dir() + usb.SysfsPath(gone)));
    EXPECT_EQ(open.Release(1), ENODEV) << "a file still open on it";
    EXPECT_EQ(usb.Devnodes(), (std::vector<std::string>{nodes[0], nodes[2]}));
    EXPECT_FALSE(usb.Operations(gone).empty()) << "its log stays";

    const std::string plugged = usb.Plug();
    // The three launchers had addresses 2 to 4, so the next is 5 although 3 is free again. A
    // number is not reused at once, so a program cannot take the new device for the one it knew.
    EXPECT_EQ(plugged, "/dev/bus/usb/001/005") << "the one after the last given, not the freed one";
    // Ports follow the opposite rule to addresses: the gap is filled straight away, as if the new
    // device went into the same socket.
    EXPECT_EQ(usb.PortPath(plugged), port) << "the free port";
    EXPECT_EQ(Attribute(usb, port, "devnum"), "5\n");
    Node fresh(plugged);
    // The claim on the unplugged device, whose file is still open, does not carry over to the new
    // one at the same port.
    EXPECT_EQ(fresh.Claim(1), 0);

    // The last one gone leaves an empty bus, never the host's /dev/bus/usb.
    for (const std::string& node : usb.Devnodes()) {
        usb.Unplug(node);
    }
    EXPECT_TRUE(Exists(usb.Dir() + "/dev/bus/usb/001"));
}

// GLib's warnings from GObject while it lives: a weak reference lost or taken
// twice shows up here and nowhere else.
class GObjectWarnings {
public:
    GObjectWarnings()
        : id_(g_log_set_handler("GLib-GObject",
                                static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL),
                                &GObjectWarnings::Take, this))
    {
    }
    // GLib keeps the address of this object for its callback, so the handler has to go before the
    // object does.
    ~GObjectWarnings() { g_log_remove_handler("GLib-GObject", id_); }
    // The registered handler refers to one particular object; a copy would receive no messages and
    // would remove the handler a second time.
    GObjectWarnings(const GObjectWarnings&) = delete;
    GObjectWarnings& operator=(const GObjectWarnings&) = delete;
    // Returns a copy made under the lock, so the caller can look through it while another thread
    // may still be adding messages.
    std::vector<std::string> Messages() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }

private:
    // Static because GLib calls a plain C function; the object comes back through the user pointer
    // given at registration. It runs on whichever thread raised the warning, hence the lock.
    static void Take(const gchar*, GLogLevelFlags, const gchar* message, gpointer self)
    {
        auto* warnings = static_cast<GObjectWarnings*>(self);
        std::lock_guard<std::mutex> lock(warnings->mutex_);
        warnings->messages_.emplace_back(message);
    }
    guint id_;
    // Mutable so that the const Messages() can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
};

// Files closed just as the testbed goes: umockdev lets go of their clients
// on its own thread, one after another, while the testbed is torn down, and
// each close must be seen once, by one side or the other. The pause between
// the closes and the teardown moves the teardown along that train.
TEST(Teardown, FilesClosedAsTheTestbedGoesAreForgottenOnce)
{
    // Declared outside the loop, so it outlives each testbed and also hears what is said during
    // the teardown.
    GObjectWarnings warnings;
    // Kept outside the loop so that the failure message can name the pause at which it happened.
    int pause = 0;
    // Eleven rounds, from 0 to 300 microseconds in steps of 30.
    for (; pause <= 300; pause += 30) {
        auto testbed = std::make_unique<sim::VirtualUsb>();
        std::vector<std::unique_ptr<Node>> files; // fewer than umockdev's 50 descriptors
        for (const std::string& node : testbed->AddLaunchers(40)) {
            files.push_back(std::make_unique<Node>(node));
            usbdevfs_connectinfo info{};
            // A completed request shows that the connection behind this file is up, so the close
            // that follows has a client to let go of.
            ASSERT_EQ(files.back()->Ioctl(USBDEVFS_CONNECTINFO, &info), 0);
        }
        // Destroys the 40 Nodes and so closes their files in quick succession, right before the
        // testbed goes.
        files.clear();
        std::this_thread::sleep_for(std::chrono::microseconds(pause));
        // Ends the testbed here explicitly, before the warnings are looked at; leaving it to the
        // end of the round would check too early.
        testbed.reset();
        if (!warnings.Messages().empty()) {
            break;
        }
    }
    EXPECT_EQ(warnings.Messages(), std::vector<std::string>{})
        << "teardown " << pause << " us after the closes";
}

// Hubs between the root hub and a device: port paths, sysfs under the hub,
// the hub driver's HUB_PORTINFO and CONNINFO_EX's ports from the root down.
TEST(Hubs, PutDevicesAtDottedPortPaths)
{
    sim::VirtualUsb usb;
    const std::string outer = usb.AddHub(4);
    // The second argument is the port path of the hub to attach to; without one the hub goes to a
    // root port. The result is such a path again, so hubs can be chained.
    const std::string inner = usb.AddHub(2, outer);
    EXPECT_EQ(outer, "1-1");
    EXPECT_EQ(inner, "1-1.1");
    sim::DeviceDescription behind;
    behind.parent = inner;
    const std::vector<std::string> deep = usb.AddLaunchers(2, behind);
    behind.parent = outer;
    const std::string shallow = usb.Plug(behind);
    EXPECT_EQ(usb.PortPath(deep[0]), "1-1.1.1");
    // Read from the root down: bus 1, root port 1, port 1 of the outer hub, port 2 of the inner
    // one.
    EXPECT_EQ(usb.PortPath(deep[1]), "1-1.1.2");
    // The inner hub occupies port 1 of the outer hub, so the next device there gets port 2.
    EXPECT_EQ(usb.PortPath(shallow), "1-1.2");
    sim::DeviceDescription third;
    third.parent = inner;
    // A full hub is an error and does not push the device to another hub or bus.
    EXPECT_THROW(usb.Plug(third), std::invalid_argument) << "the inner hub's two ports are taken";
    EXPECT_EQ(Attribute(usb, "1-1.1.2", "devpath"), "1.1.2\n");
    EXPECT_EQ(Attribute(usb, "1-1.1.2:1.1", "bInterfaceClass"), "03\n");
    EXPECT_EQ(Attribute(usb, "1-1", "maxchild"), "4\n");
    EXPECT_EQ(ReadFile(usb.Dir() + usb.SysfsPath(deep[1]) + "/port/connect_type"), "hotplug\n");

    Node file(deep[1]);
    usbdevfs_conninfo_ex ci{};
    ASSERT_EQ(file.Result(USBDEVFS_CONNINFO_EX(sizeof ci), &ci), 0);
    EXPECT_EQ(ci.num_ports, 3);
    // The same route as in "1-1.1.2", as numbers: the port on the root hub comes first and the
    // device's own port last.
    EXPECT_EQ((std::vector<int>{ci.ports[0], ci.ports[1], ci.ports[2]}), (std::vector<int>{1, 1, 2}));

    Node hub("/dev/bus/usb/001/002"); // the outer hub took the first address
    usbdevfs_hub_portinfo info{};
    usbdevfs_ioctl wrapped{0, static_cast<int>(USBDEVFS_HUB_PORTINFO), &info};
    ASSERT_EQ(hub.Result(USBDEVFS_IOCTL, &wrapped), 4);
    // The inner hub was added right after the outer one and got the next address.
    EXPECT_EQ(info.port[0], 3) << "the inner hub";
    // Compared with the address in the node's own path, so the check does not depend on how many
    // devices were added before it.
    EXPECT_EQ(info.port[1], std::stoi(shallow.substr(17, 3)));
    EXPECT_EQ(info.port[2], 0);
}

// The driver core's bind and unbind files: an interface's name written to
// usbhid's unbinds or binds it, as `echo 1-1:1.0 > .../usbhid/unbind` does.
TEST(Sysfs, UsbhidBindAndUnbindFilesDoWhatTheySay)
{
    sim::VirtualUsb usb;
    sim::DeviceDescription desktop;
    // Both interfaces are bound, so the unbind below has something to take away from interface 1.
    desktop.driver0 = desktop.driver1 = "usbhid";
    const std::string node = usb.AddLaunchers(1, desktop).front();
    const std::string interface = usb.PortPath(node) + ":1.1";
    const std::string driver = SysDir(usb) + "/bus/usb/devices/" + interface + "/driver";
    const std::string usbhid = SysDir(usb) + "/bus/usb/drivers/usbhid/";
    Node file(node);
    // The temporary stream closes at the end of the statement, which flushes the text to the file.
    // The newline is the one echo would add.
    auto write = [](const std::string& path, const std::string& text) {
        std::ofstream(path) << text << "\n";
    };

    write(usbhid + "unbind", interface);
    // Polled, because the write has returned before the testbed has acted on it.
    EXPECT_TRUE(Eventually([&] { return !Exists(driver); })) << "unbound";
    EXPECT_EQ(file.Claim(1), 0) << "free to claim once unbound";
    write(usbhid + "bind", interface);
    EXPECT_TRUE(Eventually([&] { return !Exists(driver) || LinkName(driver) != "usbhid"; }))
        << "claimed: usbhid cannot take it";
    // usbhid can take the interface only when it is free, so the claim is given up before the bind
    // is tried again.
    EXPECT_EQ(file.Release(1), 0);
    write(usbhid + "bind", interface);
    EXPECT_TRUE(Eventually([&] { return LinkName(driver) == "usbhid"; })) << "bound again";
    // The link alone could be mere show; the refused claim proves that the driver really holds the
    // interface again.
    EXPECT_EQ(file.Claim(1), EBUSY);
}

} // namespace
