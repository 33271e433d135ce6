#include "TransferCommand.h"

#include <usb.h>

#include <array>
#include <cstring>

namespace {

// SET_REPORT, class request to the interface; report id 2 in the low byte.
constexpr int kRequestType = 0x21;
constexpr int kRequest = 0x09;
constexpr int kValue = 0x0002;
constexpr int kTimeoutMs = 100;
constexpr int kReportSize = 64;

constexpr std::array<char, 8> kPreambleA = {'U', 'S', 'B', 'C', 0x00, 0x00, 0x04, 0x00};
constexpr std::array<char, 8> kPreambleB = {'U', 'S', 'B', 'C', 0x00, 0x40, 0x02, 0x00};

void SetReport(usb_dev_handle* handle, char* bytes, int size)
{
    usb_control_msg(handle, kRequestType, kRequest, kValue, LAUNCHER_INTERFACE, bytes, size, kTimeoutMs);
}

// On Linux the HID driver usually binds the launcher; take interface 1 over
// so the claim can succeed. usbfs is ourselves (or another user program).
void TakeOverInterface(usb_dev_handle* handle)
{
    char driver[256] = {};
    if (usb_get_driver_np(handle, LAUNCHER_INTERFACE, driver, sizeof driver - 1) == 0 &&
        std::strcmp(driver, "usbfs") != 0) {
        usb_detach_kernel_driver_np(handle, LAUNCHER_INTERFACE);
    }
}

} // namespace

void TransferCommand(struct usb_device* device, const LauncherFlags& flags)
{
    usb_dev_handle* handle = usb_open(device);
    if (handle == nullptr) {
        return; // nothing to release; the caller moves on to the next launcher
    }
    usb_set_configuration(handle, LAUNCHER_CONFIGURATION);
    TakeOverInterface(handle);
    usb_claim_interface(handle, LAUNCHER_INTERFACE);

    // libusb takes non-const buffers; send copies so the constants stay intact.
    std::array<char, 8> preamble = kPreambleA;
    SetReport(handle, preamble.data(), static_cast<int>(preamble.size()));
    preamble = kPreambleB;
    SetReport(handle, preamble.data(), static_cast<int>(preamble.size()));

    std::array<char, kReportSize> report{};
    report[1] = flags.left ? 1 : 0;
    report[2] = flags.right ? 1 : 0;
    report[3] = flags.up ? 1 : 0;
    report[4] = flags.down ? 1 : 0;
    report[5] = flags.fire ? 1 : 0;
    SetReport(handle, report.data(), kReportSize);

    usb_release_interface(handle, LAUNCHER_INTERFACE);
    usb_close(handle);
}
