// The virtual launchers as a libusb 0.1 program waiting on them meets them:
// libusb 0.1 waits for an interrupt URB in select(), which our preload
// answers as usbfs's poll does. Runs under the preload, the emulation in
// this process.
#include "VirtualUsb.h"

#include <gtest/gtest.h>
#include <usb.h>

#include <sys/resource.h>

namespace {

// It sleeps until the URB is done: here, until libusb gives up at its timeout.
TEST(Libusb0, AnInterruptReadWaitsOutItsTimeoutAsleep)
{
    sim::VirtualUsb usb;
    const std::string node = usb.AddLaunchers(1).front();
    usb_init();
    usb_find_busses();
    usb_find_devices();
    struct usb_device* launcher = nullptr;
    for (struct usb_bus* bus = usb_get_busses(); bus != nullptr; bus = bus->next) {
        for (struct usb_device* dev = bus->devices; dev != nullptr; dev = dev->next) {
            if (dev->descriptor.idVendor == sim::kLauncherVendor && launcher == nullptr) {
                launcher = dev;
            }
        }
    }
    ASSERT_NE(launcher, nullptr);
    usb_dev_handle* handle = usb_open(launcher);
    ASSERT_EQ(usb_claim_interface(handle, 0), 0);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    char report[8];
    EXPECT_LT(usb_interrupt_read(handle, 0x81, report, sizeof report, 500), 0)
        << "the launcher reports nothing";
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    const double cpu = static_cast<double>(after.ru_utime.tv_sec - before.ru_utime.tv_sec +
                                           after.ru_stime.tv_sec - before.ru_stime.tv_sec) +
                       static_cast<double>(after.ru_utime.tv_usec - before.ru_utime.tv_usec +
                                           after.ru_stime.tv_usec - before.ru_stime.tv_usec) /
                           1e6;
    // libusb 0.1 itself reaps every millisecond while it waits, each time a
    // round trip to the emulation in this process: about 0.07 s of the half
    // second, more on a busy machine. A wait that spins takes about 0.4 s.
    EXPECT_LT(cpu, 0.2) << "half a second's wait kept the processor busy";
    usb_release_interface(handle, 0);
    usb_close(handle);
}

} // namespace
