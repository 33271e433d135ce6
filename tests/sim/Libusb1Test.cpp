// The virtual launchers as a libusb 1.0 program meets them, each case what a
// real kernel answers: a wait ended by an unplug, an idle wait that sleeps,
// reset, clear-halt and alternate settings. Runs under the preload, the
// emulation in this process.
#include "LibusbOrder.h"
#include "VirtualUsb.h"

#include <gtest/gtest.h>
#include <libusb.h>

#include <sys/resource.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One libusb context and the launcher it opened, its interface 0 claimed.
class Launcher {
public:
    explicit Launcher(const sim::VirtualUsb& usb)
    {
        (void)usb;
        EXPECT_EQ(libusb_init(&context_), 0);
        handle_ = libusb_open_device_with_vid_pid(context_, sim::kLauncherVendor, sim::kLauncherProduct);
        if (handle_ != nullptr) {
            EXPECT_EQ(libusb_claim_interface(handle_, 0), 0);
        }
    }
    ~Launcher()
    {
        if (handle_ != nullptr) {
            libusb_release_interface(handle_, 0);
            libusb_close(handle_);
        }
        libusb_exit(context_);
    }
    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;

    libusb_device_handle* Handle() const { return handle_; }

    // An interrupt read of the launcher's endpoint: what libusb answers.
    int Read(unsigned timeoutMs) const
    {
        unsigned char report[8];
        int length = 0;
        return libusb_interrupt_transfer(handle_, 0x81, report, sizeof report, &length, timeoutMs);
    }

private:
    libusb_context* context_ = nullptr;
    libusb_device_handle* handle_ = nullptr;
};

TEST(Libusb1, AWaitingReadEndsWithNoDeviceWhenTheLauncherIsUnplugged)
{
    sim::VirtualUsb usb;
    const std::string node = usb.AddLaunchers(1).front();
    Launcher launcher(usb);
    ASSERT_NE(launcher.Handle(), nullptr);

    // No timeout: without the unplug it would wait for ever.
    auto read = std::async(std::launch::async, [&] { return launcher.Read(0); });
    EXPECT_EQ(read.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "nothing to read yet";
    usb.Unplug(node);
    ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the unplug did not end it";
    EXPECT_EQ(read.get(), LIBUSB_ERROR_NO_DEVICE);
}

// libusb waits in poll() on the file; usbfs wakes it only for a finished URB,
// so a wait with nothing to report sleeps instead of spinning (it spun at
// about a third of a core before).
TEST(Libusb1, AnIdleReadSleepsUntilItsTimeout)
{
    sim::VirtualUsb usb;
    usb.AddLaunchers(1);
    Launcher launcher(usb);
    ASSERT_NE(launcher.Handle(), nullptr);

    const double before = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(launcher.Read(1000), LIBUSB_ERROR_TIMEOUT);
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(waited, 0.9) << "it gave up before its timeout";
    EXPECT_LT(CpuSeconds() - before, 0.1) << "a wait of a second kept the processor busy";
}

TEST(Libusb1, ResetClearHaltAndAlternateSettingsAnswerAsOnAKernel)
{
    sim::VirtualUsb usb;
    const std::string node = usb.AddLaunchers(1).front();
    Launcher launcher(usb);
    libusb_device_handle* handle = launcher.Handle();
    ASSERT_NE(handle, nullptr);
    const std::uint8_t address = libusb_get_device_address(libusb_get_device(handle));

    EXPECT_EQ(libusb_clear_halt(handle, 0x81), 0);
    EXPECT_EQ(libusb_clear_halt(handle, 0x83), LIBUSB_ERROR_NOT_FOUND) << "no such endpoint";
    EXPECT_EQ(libusb_set_interface_alt_setting(handle, 0, 0), 0);
    EXPECT_EQ(libusb_set_interface_alt_setting(handle, 0, 1), LIBUSB_ERROR_NOT_FOUND) << "only alternate 0";

    // A reset keeps the address; libusb claims its interfaces again.
    EXPECT_EQ(libusb_reset_device(handle), 0);
    EXPECT_EQ(libusb_get_device_address(libusb_get_device(handle)), address);
    EXPECT_EQ(libusb_set_interface_alt_setting(handle, 0, 0), 0) << "interface 0 is claimed again";

    int configuration = -1;
    EXPECT_EQ(libusb_get_configuration(handle, &configuration), 0);
    EXPECT_EQ(configuration, 1);
}

// A control transfer the device never answers waits out libusb's timeout.
TEST(Libusb1, AnUnansweredControlTransferTimesOut)
{
    sim::VirtualUsb usb;
    const std::string node = usb.AddLaunchers(1).front();
    Launcher launcher(usb);
    ASSERT_NE(launcher.Handle(), nullptr);
    usb.InjectFault(node, {sim::OpKind::Control, ETIMEDOUT, false});
    unsigned char report[8] = {};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(libusb_control_transfer(launcher.Handle(), 0x21, 0x09, 0x0200, 0, report, sizeof report, 200),
              LIBUSB_ERROR_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(libusb_control_transfer(launcher.Handle(), 0x21, 0x09, 0x0200, 0, report, sizeof report, 200),
              static_cast<int>(sizeof report))
        << "the fault was once";
}

TEST(Libusb1, AKernelDriverIsDetachedAndAttachedAgain)
{
    sim::VirtualUsb usb;
    sim::DeviceDescription desktop;
    desktop.driver0 = desktop.driver1 = "usbhid";
    usb.AddLaunchers(1, desktop);
    libusb_context* context = nullptr;
    ASSERT_EQ(libusb_init(&context), 0);
    libusb_device_handle* handle =
        libusb_open_device_with_vid_pid(context, sim::kLauncherVendor, sim::kLauncherProduct);
    ASSERT_NE(handle, nullptr);

    EXPECT_EQ(libusb_kernel_driver_active(handle, 1), 1);
    EXPECT_EQ(libusb_claim_interface(handle, 1), LIBUSB_ERROR_BUSY);
    EXPECT_EQ(libusb_detach_kernel_driver(handle, 1), 0);
    EXPECT_EQ(libusb_kernel_driver_active(handle, 1), 0);
    EXPECT_EQ(libusb_claim_interface(handle, 1), 0);
    EXPECT_EQ(libusb_attach_kernel_driver(handle, 1), LIBUSB_ERROR_BUSY) << "while we hold it";
    EXPECT_EQ(libusb_release_interface(handle, 1), 0);
    EXPECT_EQ(libusb_attach_kernel_driver(handle, 1), 0);
    EXPECT_EQ(libusb_kernel_driver_active(handle, 1), 1);
    libusb_close(handle);
    libusb_exit(context);
}

// Plugging and unplugging send the kernel's uevents, so libusb's hot-plug
// callbacks see a launcher arrive and leave.
TEST(Libusb1, HotplugCallbacksSeeALauncherArriveAndLeave)
{
    sim::VirtualUsb usb;
    libusb_context* context = nullptr;
    ASSERT_EQ(libusb_init(&context), 0);
    ASSERT_NE(libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG), 0);
    struct Seen {
        int arrived = 0;
        int left = 0;
    } seen;
    auto callback = [](libusb_context*, libusb_device*, libusb_hotplug_event event, void* user) {
        auto* s = static_cast<Seen*>(user);
        (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED ? s->arrived : s->left)++;
        return 0;
    };
    libusb_hotplug_callback_handle handle = 0;
    ASSERT_EQ(libusb_hotplug_register_callback(
                  context,
                  static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                                    LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
                  LIBUSB_HOTPLUG_NO_FLAGS, sim::kLauncherVendor, sim::kLauncherProduct,
                  LIBUSB_HOTPLUG_MATCH_ANY, callback, &seen, &handle),
              0);
    auto until = [&](const int& count) {
        for (int i = 0; i < 100 && count == 0; ++i) {
            timeval tick{0, 100 * 1000};
            libusb_handle_events_timeout_completed(context, &tick, nullptr);
        }
        return count;
    };
    const std::string node = usb.Plug();
    EXPECT_EQ(until(seen.arrived), 1);
    usb.Unplug(node);
    EXPECT_EQ(until(seen.left), 1);
    libusb_hotplug_deregister_callback(context, handle);
    libusb_exit(context);
}

// Each bus's root hub is a device of its own, as on any machine, also for
// libusb 0.1, which lists only what has a node.
TEST(Libusb1, RootHubsAreDevicesWithoutAnyLauncher)
{
    sim::VirtualUsb usb;
    libusb_context* context = nullptr;
    ASSERT_EQ(libusb_init(&context), 0);
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    ASSERT_EQ(count, 1);
    libusb_device_descriptor descriptor{};
    ASSERT_EQ(libusb_get_device_descriptor(list[0], &descriptor), 0);
    EXPECT_EQ(descriptor.idVendor, 0x1d6b);
    EXPECT_EQ(descriptor.idProduct, 0x0002);
    EXPECT_EQ(libusb_get_device_address(list[0]), 1);
    libusb_device_handle* handle = nullptr;
    ASSERT_EQ(libusb_open(list[0], &handle), 0);
    unsigned char text[128] = {};
    EXPECT_GT(libusb_get_string_descriptor_ascii(handle, descriptor.iProduct, text, sizeof text), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "Dummy host controller");
    EXPECT_EQ(libusb_claim_interface(handle, 0), LIBUSB_ERROR_BUSY) << "the hub driver holds it";
    libusb_close(handle);
    libusb_free_device_list(list, 1);
    libusb_exit(context);

    EXPECT_EQ(sim::LibusbOrder(), (std::vector<std::string>{"/dev/bus/usb/001/001"}));
}

} // namespace
