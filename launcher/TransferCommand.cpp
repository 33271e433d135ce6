#include "TransferCommand.h"

#include <usb.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace {

// SET_REPORT, class request to the interface; report id 2 in the low byte.
constexpr int kRequestType = 0x21;
constexpr int kRequest = 0x09;
constexpr int kValue = 0x0002;
constexpr int kTimeoutMs = 100;

constexpr std::array<char, LAUNCHER_PREAMBLE_SIZE> kPreambleA = {'U', 'S', 'B', 'C', 0x00, 0x00, 0x04, 0x00};
constexpr std::array<char, LAUNCHER_PREAMBLE_SIZE> kPreambleB = {'U', 'S', 'B', 'C', 0x00, 0x40, 0x02, 0x00};

int SetReport(usb_dev_handle* handle, char* bytes, int size)
{
    return usb_control_msg(handle, kRequestType, kRequest, kValue, LAUNCHER_INTERFACE, bytes, size,
                           kTimeoutMs);
}

// On Linux the HID driver usually binds the launcher; take interface 1 over
// so the claim can succeed. usbfs is ourselves (or another user program).
bool TakeOverInterface(usb_dev_handle* handle)
{
    char driver[256] = {};
    if (usb_get_driver_np(handle, LAUNCHER_INTERFACE, driver, sizeof driver - 1) == 0 &&
        std::strcmp(driver, "usbfs") != 0) {
        usb_detach_kernel_driver_np(handle, LAUNCHER_INTERFACE);
        return true;
    }
    return false;
}

// The cycle itself; Note records what each step answered when a caller
// wants to know, and costs nothing when none does.
template <typename Note> void RunCycle(struct usb_device* device, const LauncherFlags& flags, Note note)
{
    errno = 0;
    usb_dev_handle* handle = usb_open(device);
    const int openErrno = errno;
    if (handle == nullptr) {
        note([&](CycleReport& r) { r.openError = openErrno != 0 ? openErrno : ENODEV; });
        return; // nothing to release; the caller moves on to the next launcher
    }
    const int configuration = usb_set_configuration(handle, LAUNCHER_CONFIGURATION);
    note([&](CycleReport& r) {
        r.configuration = configuration;
        // A handle without a descriptor answers everything with EBADF: the open failed.
        if (configuration == -EBADF) {
            r.openError = openErrno != 0 ? openErrno : EBADF;
        }
    });
    const bool detached = TakeOverInterface(handle);
    const int claim = usb_claim_interface(handle, LAUNCHER_INTERFACE);

    // libusb takes non-const buffers; send copies so the constants stay intact.
    std::array<char, LAUNCHER_PREAMBLE_SIZE> preamble = kPreambleA;
    const int preambleA = SetReport(handle, preamble.data(), static_cast<int>(preamble.size()));
    preamble = kPreambleB;
    const int preambleB = SetReport(handle, preamble.data(), static_cast<int>(preamble.size()));

    std::array<char, LAUNCHER_REPORT_SIZE> report{};
    report[1] = flags.left ? 1 : 0;
    report[2] = flags.right ? 1 : 0;
    report[3] = flags.up ? 1 : 0;
    report[4] = flags.down ? 1 : 0;
    report[5] = flags.fire ? 1 : 0;
    const int sent = SetReport(handle, report.data(), LAUNCHER_REPORT_SIZE);
    note([&](CycleReport& r) {
        r.reportLanded = std::chrono::steady_clock::now();
        r.driverDetached = detached;
        r.claim = claim;
        r.preambleA = preambleA;
        r.preambleB = preambleB;
        r.report = sent;
    });

    const int release = usb_release_interface(handle, LAUNCHER_INTERFACE);
    note([&](CycleReport& r) { r.release = release; });
    usb_close(handle);
}

} // namespace

void TransferCommand(struct usb_device* device, const LauncherFlags& flags)
{
    RunCycle(device, flags, [](auto&&) {});
}

void TransferCommand(struct usb_device* device, const LauncherFlags& flags, CycleReport* report)
{
    *report = CycleReport{};
    report->started = std::chrono::steady_clock::now();
    RunCycle(device, flags, [report](auto&& fill) { fill(*report); });
}
