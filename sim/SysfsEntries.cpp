// The rest of a device's sysfs, as the kernel keeps it (drivers/usb/core/
// endpoint.c, port.c, sysfs.c, driver.c): an `ep_XX` directory per endpoint,
// the `port` link to the hub port the device sits at, the links a driver's
// directory has to the interfaces it holds, and `urbnum`, the URBs the
// device has been sent. Plain file operations on the testbed: some of it
// happens on umockdev's thread.
#include "VirtualDevice.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace sim {

namespace {

void Write(const std::string& path, const std::string& value)
{
    if (FILE* file = std::fopen(path.c_str(), "w")) {
        std::fputs(value.c_str(), file);
        std::fclose(file);
    }
}

std::string Hex(unsigned value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*x\n", digits, value);
    return text;
}

// endpoint.c's attributes of one endpoint descriptor.
void EndpointEntry(const std::string& dir, const std::uint8_t* ep, bool fullSpeed)
{
    const std::uint8_t address = ep[2], attributes = ep[3], interval = ep[6];
    const unsigned maxPacket = static_cast<unsigned>(ep[4] | ep[5] << 8);
    const std::string path = dir + "/" + std::string("ep_") + Hex(address, 2).substr(0, 2);
    ::mkdir(path.c_str(), 0755);
    Write(path + "/bLength", Hex(ep[0], 2));
    Write(path + "/bEndpointAddress", Hex(address, 2));
    Write(path + "/bmAttributes", Hex(attributes, 2));
    Write(path + "/bInterval", Hex(interval, 2));
    Write(path + "/wMaxPacketSize", Hex(maxPacket, 4));
    const char* types[] = {"Control", "Isoc", "Bulk", "Interrupt"};
    Write(path + "/type", std::string(types[attributes & 3]) + "\n");
    // Full speed: an interrupt endpoint's bInterval is in frames of 1 ms.
    const unsigned ms = (attributes & 3) == 3 && fullSpeed ? interval : 0;
    Write(path + "/interval", std::to_string(ms) + "ms\n");
    const bool control = (attributes & 3) == 0;
    Write(path + "/direction", control ? "both\n" : (address & 0x80) != 0 ? "in\n" : "out\n");
}

} // namespace

void AddSysfsEntries(const std::string& root, const SysfsDevice& device)
{
    const std::string dir = root + DeviceSysPath(device);
    // Endpoint 0, as its 7 bytes would be: control, 8-byte packets.
    const std::uint8_t ep0[7] = {7, 5, 0x00, 0x00, 8, 0, 0};
    EndpointEntry(dir, ep0, true);
    const Bytes config = ConfigurationDescriptor();
    for (int i = 0; i < kInterfaces; ++i) {
        // Each interface is 9 + 9 + 7 bytes after the 9-byte configuration header.
        EndpointEntry(root + InterfaceSysPath(device, i), &config[9 + static_cast<std::size_t>(i) * 25 + 18],
                      true);
    }
    // port.c: the hub's port, under its interface, and the device's link to
    // it. A root hub's are usbB-portP under B-0:1.0; another hub's X-portP under X:1.0.
    std::string hub = std::to_string(device.bus) + "-";
    for (std::size_t i = 0; i < device.upstream.size(); ++i) {
        hub += (i == 0 ? "" : ".") + std::to_string(device.upstream[i]);
    }
    const bool onRoot = device.upstream.empty();
    const std::string hubInterface = onRoot ? std::to_string(device.bus) + "-0:1.0" : hub + ":1.0";
    const std::string port =
        (onRoot ? "usb" + std::to_string(device.bus) : hub) + "-port" + std::to_string(device.port);
    const std::string portDir = dir.substr(0, dir.rfind('/')) + "/" + hubInterface + "/" + port;
    ::mkdir(portDir.c_str(), 0755);
    Write(portDir + "/connect_type", "hotplug\n");
    if (::symlink(("../" + hubInterface + "/" + port).c_str(), (dir + "/port").c_str()) != 0) {
        return; // the device's directory is gone already
    }
}

void VirtualUsb::Impl::CountUrb(Device& device)
{
    ++device.urbs;
    if (device.attached) {
        Write(root + DeviceSysPath(device.sysfs) + "/urbnum", std::to_string(device.urbs) + "\n");
    }
}

void VirtualUsb::Impl::SyncDriverEntries(Device& device)
{
    for (int i = 0; i < kInterfaces; ++i) {
        const std::string wanted = device.attached && device.sysfsConfiguration != 0
                                       ? device.model.DriverOf(static_cast<unsigned>(i))
                                       : std::string();
        if (wanted == device.listedDrivers[i]) {
            continue;
        }
        const std::string path = InterfaceSysPath(device.sysfs, i);
        const std::string name = path.substr(path.rfind('/') + 1);
        if (!device.listedDrivers[i].empty()) {
            ::unlink((root + "/sys/bus/usb/drivers/" + device.listedDrivers[i] + "/" + name).c_str());
        }
        // From /sys/bus/usb/drivers/NAME to the interface.
        if (!wanted.empty() &&
            ::symlink(("../../../.." + path.substr(4)).c_str(),
                      (root + "/sys/bus/usb/drivers/" + wanted + "/" + name).c_str()) != 0) {
            continue; // its directory is not there; try again at the next change
        }
        device.listedDrivers[i] = wanted;
    }
}

} // namespace sim
