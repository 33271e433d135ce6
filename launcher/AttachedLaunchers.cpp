/*
 * Lists the attached launchers with identity and access, and runs a command cycle on one of them.
 * ListLaunchers refreshes libusb's device list and joins it with one reading of sysfs by bus and
 * address. RunCommandCycle searches the list that libusb already holds, so a listing has to come
 * first. Both derive the identity through IdOf, which is what makes their ids comparable.
 */
#include "AttachedLaunchers.h"

#include "Discovery.h"
#include "SysfsIdentity.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace korvel {

namespace {

LauncherId IdOf(const struct usb_device* device)
{
    // libusb 0.1 gives both numbers as zero-padded text; base 10 is explicit so that "010" is ten
    // and not octal eight.
    return LauncherId{static_cast<int>(std::strtol(device->bus->dirname, nullptr, 10)),
                      static_cast<int>(std::strtol(device->filename, nullptr, 10))};
}

Access AccessOf(const std::string& node, const std::string& driver)
{
    // Only refusals count here. Another error, such as ENOENT for a missing node, falls through to
    // the driver test.
    if (::access(node.c_str(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        return Access::NoPermission;
    }
    if (driver == "usbfs") {
        return Access::Busy; // usbfs holds it for whichever program claimed it
    }
    return driver.empty() ? Access::Ok : Access::KernelDriver;
}

} // namespace

std::string BusAddressText(const LauncherId& id)
{
    char text[16];
    std::snprintf(text, sizeof text, "%03d/%03d", id.bus, id.address);
    return text;
}

std::vector<AttachedLauncher> ListLaunchers()
{
    std::vector<AttachedLauncher> launchers;
    struct usb_bus* busses = DiscoverBusses();
    const auto sysfs = UsbDevicesInSysfs();
    VisitLaunchers(busses, [&](struct usb_device* device) {
        AttachedLauncher launcher;
        // The size before the push is the position: 0 for the first launcher, as SendToLauncher
        // counts.
        launcher.index = static_cast<int>(launchers.size());
        launcher.id = IdOf(device);
        launcher.node = "/dev/bus/usb/" + BusAddressText(launcher.id);
        const auto known = sysfs.find(launcher.id);
        if (known != sysfs.end()) {
            launcher.portPath = known->second.portPath;
            launcher.driver = known->second.interfaceDriver;
        }
        // Needs the driver filled in above; a launcher unknown to sysfs has none and is judged by
        // its node alone.
        launcher.access = AccessOf(launcher.node, launcher.driver);
        launchers.push_back(std::move(launcher));
        return true;
    });
    return launchers;
}

CycleReport RunCommandCycle(const LauncherId& id, const LauncherFlags& flags)
{
    struct usb_device* target = nullptr;
    VisitLaunchers(usb_get_busses(), [&](struct usb_device* device) {
        if (IdOf(device) != id) {
            return true;
        }
        target = device;
        return false;
    });
    CycleReport report;
    if (target == nullptr) {
        // Nothing was sent, so both times are the same instant and the cycle shows no duration.
        report.started = report.reportLanded = std::chrono::steady_clock::now();
        report.openError = ENODEV;
        return report;
    }
    TransferCommand(target, flags, &report);
    return report;
}

} // namespace korvel
