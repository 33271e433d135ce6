/*
 * Reads the USB device directory of sysfs into a map from bus and address to port path and driver.
 * Device entries supply the numbers and the port path, interface entries the driver. The two kinds
 * may turn up in either order, so drivers are collected by port path and joined to their devices
 * after the scan. Whatever cannot be read is left out or left empty, and no error is reported.
 */
#include "SysfsIdentity.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace korvel {

namespace {

constexpr const char* kDevices = "/sys/bus/usb/devices/";

// A decimal attribute such as busnum ("1\n"); -1 when it cannot be read.
int ReadNumber(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    // One byte more than read may fill, so strtol finds a terminator.
    char text[32] = {};
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) {
        return -1;
    }
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // Text without digits leaves end at the start and gives -1, while the newline after "7" does
    // no harm. The upper bound keeps the cast within int.
    return end != text && value >= 0 && value < 100000 ? static_cast<int>(value) : -1;
}

std::string DriverOf(const std::string& interfaceDir)
{
    char target[512];
    const ssize_t n = readlink((interfaceDir + "/driver").c_str(), target, sizeof target - 1);
    if (n <= 0) {
        return "";
    }
    // readlink writes no terminator, so its count sets the length.
    const std::string link(target, static_cast<std::size_t>(n));
    const std::size_t slash = link.rfind('/');
    // Only the last part of the link names the driver: "../../bus/usb/drivers/usbhid" gives
    // "usbhid".
    return slash == std::string::npos ? link : link.substr(slash + 1);
}

} // namespace

std::map<LauncherId, SysfsDevice, LauncherIdLess> UsbDevicesInSysfs()
{
    std::map<LauncherId, SysfsDevice, LauncherIdLess> devices;
    std::map<std::string, std::string> drivers; // port path -> driver of interface 1
    DIR* dir = opendir(kDevices);
    if (dir == nullptr) {
        return devices;
    }
    // With interface 1 this is ".1", which "1-1.4:1.1" ends in and "1-1.4:1.0" does not.
    const std::string wantedInterface = "." + std::to_string(LAUNCHER_INTERFACE);
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.empty() || name[0] == '.' || name.rfind("usb", 0) == 0) {
            continue;
        }
        const std::size_t colon = name.find(':');
        if (colon != std::string::npos) {
            // An interface, "1-1.4:1.1": configuration 1, interface 1.
            if (name.size() > wantedInterface.size() &&
                name.compare(name.size() - wantedInterface.size(), wantedInterface.size(), wantedInterface) ==
                    0) {
                drivers[name.substr(0, colon)] = DriverOf(kDevices + name);
            }
            continue;
        }
        const int bus = ReadNumber(kDevices + name + "/busnum");
        const int address = ReadNumber(kDevices + name + "/devnum");
        // Drops devices with an unreadable number, which ReadNumber gives as -1.
        if (bus > 0 && address > 0) {
            devices[LauncherId{bus, address}].portPath = name;
        }
    }
    closedir(dir);
    for (auto& [id, device] : devices) {
        const auto driver = drivers.find(device.portPath);
        if (driver != drivers.end()) {
            device.interfaceDriver = driver->second;
        }
    }
    return devices;
}

} // namespace korvel
