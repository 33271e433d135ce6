/*
 * Builds the text records that describe a virtual USB tree to umockdev, and the sysfs paths at
 * which its parts sit. Each longer path extends a shorter one, from Controller through
 * RootHubSysPath and DeviceSysPath to InterfaceSysPath, and the records cut the leading /sys off
 * again. Device records pass one descriptor array to Hex, Uevent and DeviceAttributes, so the raw
 * bytes, the uevent properties and the attribute files agree. No state is kept between calls, and
 * a record gives only the starting values. Code that changes the files later finds them through
 * the same path functions, so the naming has to stay common to both.
 */
#include "SysfsLayout.h"

#include <sys/utsname.h>

#include <cstdarg>
#include <cstdio>
#include <string>

namespace sim {

namespace {

// The attribute lets the compiler check the arguments against the format string, as it does for
// printf.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    // Results longer than 511 characters are cut off silently, so text of unbounded length, such
    // as whole paths and descriptor dumps, is joined with + instead.
    char buf[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

std::string Hex(const Bytes& bytes)
{
    std::string out;
    // Two digits and the terminating null.
    char buf[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", b); // umockdev reads upper case only
        out += buf;
    }
    return out;
}

// An attribute line; umockdev unescapes the "\n" into the newline the kernel ends it with.
std::string Attr(const char* name, const std::string& value)
{
    // The first "\\n" stays a backslash and an n for umockdev, while the last one really ends the
    // record's line. A raw newline inside value would therefore split the record.
    return std::string("A: ") + name + "=" + value + "\\n\n";
}

// Buses count from 1 and controllers from 0, so bus 1 is dummy_hcd.0. The path lacks /sys, as P:
// lines want it.
std::string Controller(int bus)
{
    return Format("/devices/platform/dummy_hcd.%d", bus - 1);
}

// The kernel's bcdUSB "version" format: "%2x.%02x".
std::string Version(std::uint16_t bcd)
{
    // The major part is padded with a space, not a zero: 0x0200 becomes " 2.00".
    return Format("%2x.%02x", bcd >> 8, bcd & 0xff);
}

// The attributes every USB device directory has, from its descriptors.
std::string DeviceAttributes(const Bytes& descriptors, int bus, int address, const std::string& devpath,
                             int speed, int maxchild)
{
    // The offsets below need the 18-byte device descriptor with the 9-byte configuration header
    // right after it; shorter input would be read past its end.
    const Bytes& d = descriptors;
    const std::size_t c = 18; // the configuration follows the device descriptor
    std::string r;
    r += Attr("busnum", std::to_string(bus));
    r += Attr("devnum", std::to_string(address));
    r += Attr("devpath", devpath);
    r += Attr("speed", std::to_string(speed));
    r += Attr("version", Version(static_cast<std::uint16_t>(d[2] | d[3] << 8)));
    // Descriptor words are little-endian, so the high byte is printed first: bytes e3 05 give
    // "05e3".
    r += Attr("idVendor", Format("%02x%02x", d[9], d[8]));
    r += Attr("idProduct", Format("%02x%02x", d[11], d[10]));
    r += Attr("bcdDevice", Format("%02x%02x", d[13], d[12]));
    r += Attr("bDeviceClass", Format("%02x", d[4]));
    r += Attr("bDeviceSubClass", Format("%02x", d[5]));
    r += Attr("bDeviceProtocol", Format("%02x", d[6]));
    r += Attr("bMaxPacketSize0", std::to_string(d[7]));
    r += Attr("bNumConfigurations", std::to_string(d[17]));
    // The device starts out configured; ShowConfiguration rewrites this file when that changes.
    r += Attr("bConfigurationValue", std::to_string(d[c + 5]));
    r += Attr("bNumInterfaces", Format("%2d", d[c + 4]));
    r += Attr("bmAttributes", Format("%2x", d[c + 7]));
    // The descriptor counts in units of 2 mA: the external hub's 50 reads "100mA".
    r += Attr("bMaxPower", Format("%dmA", d[c + 8] * 2));
    r += Attr("maxchild", std::to_string(maxchild));
    r += Attr("authorized", "1");
    r += Attr("avoid_reset_quirk", "0");
    r += Attr("quirks", "0x0");
    // Only hubs pass a maxchild above 0, so this also tells hubs from plain devices.
    r += Attr("removable", maxchild > 0 ? "unknown" : "removable");
    // CountUrb overwrites this with the running count.
    r += Attr("urbnum", "0");
    r += Attr("ltm_capable", "no");
    r += Attr("rx_lanes", "1");
    r += Attr("tx_lanes", "1");
    // A binary attribute, so it goes without the escaped newline that Attr adds.
    r += "H: descriptors=" + Hex(d) + "\n";
    return r;
}

std::string Uevent(const Bytes& d, int bus, int address, bool withNode)
{
    std::string r = "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n";
    // Unlike idVendor and idProduct, these have no leading zeros: the external hub gives
    // 5e3/608/102.
    r += Format("E: PRODUCT=%x/%x/%x\n", d[8] | d[9] << 8, d[10] | d[11] << 8, d[12] | d[13] << 8);
    r += Format("E: TYPE=%d/%d/%d\n", d[4], d[5], d[6]);
    r += Format("E: BUSNUM=%03d\nE: DEVNUM=%03d\n", bus, address);
    if (withNode) {
        // Each bus has 128 minors and device addresses start at 1: bus 2, device 5 is 128 + 4 =
        // 132. The MINOR property and the dev attribute must carry the same number.
        const int minor = (bus - 1) * 128 + address - 1;
        r += Format("E: MAJOR=189\nE: MINOR=%d\nE: DEVNAME=/dev/bus/usb/%03d/%03d\n", minor, bus, address);
        r += Attr("dev", Format("189:%d", minor));
    }
    return r;
}

std::uint8_t Bcd(int value)
{
    // One decimal digit per nibble, so 18 becomes 0x18. Only the last two digits are kept.
    return static_cast<std::uint8_t>((value / 10 % 10) << 4 | value % 10);
}

} // namespace

// If uname fails, the defaults of KernelRelease stand. A release of "6.1.0-18-amd64" yields 6 and
// 1, since sscanf stops after the second number.
KernelRelease RunningKernel()
{
    KernelRelease kernel;
    utsname name{};
    if (::uname(&name) == 0) {
        kernel.name = std::string(name.sysname) + " " + name.release;
        std::sscanf(name.release, "%d.%d", &kernel.major, &kernel.minor);
    }
    return kernel;
}

Bytes RootHubDescriptors()
{
    // hcd.c: bcdDevice is the kernel's version and patch level, in BCD.
    const KernelRelease kernel = RunningKernel();
    // The minor number comes first because bcdDevice is little-endian: kernel 6.1 stores 01 06,
    // which DeviceAttributes prints as "0601". The configuration's total length of 25 is 9 + 9 + 7
    // and must follow any descriptor added here.
    return {
        18, 1, 0x00, 0x02, 9, 0,  1,  64, 0x6b, 0x1d, 0x02, 0x00, Bcd(kernel.minor), Bcd(kernel.major), 3,
        2,  1, 1,    9,    2, 25, 0,  1,  1,    0,    0xe0, 0, // one interface, self powered
        9,  4, 0,    0,    1, 9,  0,  0,  0,                   // hub class
        7,  5, 0x81, 3,    4, 0,  12,                          // status change endpoint
    };
}

std::string RootHubManufacturer()
{
    return RunningKernel().name + " dummy_hcd";
}

std::string RootHubNode(int bus)
{
    return Format("/dev/bus/usb/%03d/001", bus);
}

std::string PortPath(int bus, int port)
{
    return Format("%d-%d", bus, port);
}

std::string RootHubSysPath(int bus)
{
    return "/sys" + Controller(bus) + Format("/usb%d", bus);
}

std::vector<int> PortChain(const SysfsDevice& device)
{
    // A copy, so the device's own list stays as it is.
    std::vector<int> chain = device.upstream;
    chain.push_back(device.port);
    return chain;
}

namespace {
// Joins ports with dots, with none in front: 2, 3, 4 becomes "2.3.4".
std::string Dotted(const std::vector<int>& ports)
{
    std::string text;
    for (int port : ports) {
        text += (text.empty() ? "" : ".") + std::to_string(port);
    }
    return text;
}
} // namespace

std::string PortPathOf(const SysfsDevice& device)
{
    return std::to_string(device.bus) + "-" + Dotted(PortChain(device));
}

std::string DeviceSysPath(const SysfsDevice& device)
{
    // Each hub on the way is a directory of its own, named by its port path.
    std::string path = RootHubSysPath(device.bus);
    std::vector<int> chain;
    // For bus 1, upstream ports 2 and 3 and own port 4, this adds /1-2 and then /1-2.3; the return
    // adds /1-2.3.4.
    for (int port : device.upstream) {
        chain.push_back(port);
        path += "/" + std::to_string(device.bus) + "-" + Dotted(chain);
    }
    return path + "/" + PortPathOf(device);
}

// The name uses the fixed kConfigurationValue rather than the current configuration, so it stays
// the same while the device is unconfigured. ShowConfiguration needs that to move the directories
// aside and back.
std::string InterfaceSysPath(const SysfsDevice& device, int interface)
{
    return DeviceSysPath(device) +
           Format("/%s:%d.%d", PortPathOf(device).c_str(), kConfigurationValue, interface);
}

// Six steps up: from the interface to the device, usbB, dummy_hcd.N, platform, devices and finally
// /sys.
std::string DriverLinkTarget(const std::string& driver)
{
    // From .../dummy_hcd.N/usbB/B-P/B-P:1.I up to /sys.
    return driver.empty() ? std::string() : "../../../../../../bus/usb/drivers/" + driver;
}

std::string DriverLinkTarget(const SysfsDevice& device, const std::string& driver)
{
    std::string up;
    for (std::size_t i = 0; i < device.upstream.size(); ++i) {
        up += "../"; // one more for each hub on the way
    }
    // Without a driver the result is empty even behind hubs, not a bare run of "../", so callers
    // can test it for emptiness.
    return driver.empty() ? std::string() : up + DriverLinkTarget(driver);
}

// Returns two records, the hub device and then its interface, parted by the blank line that starts
// the second P: line.
std::string RootHubRecord(int bus, int ports)
{
    // Record paths are relative to /sys, so its four characters are dropped; likewise the N: line
    // drops the five of "/dev/".
    std::string r = "P: " + RootHubSysPath(bus).substr(4) + "\n";
    const Bytes descriptors = RootHubDescriptors();
    // Its node holds the descriptors, as a device's does.
    r += "N: " + RootHubNode(bus).substr(5) + "=" + Hex(descriptors) + "\n";
    r += Uevent(descriptors, bus, 1, true);
    r += "E: DRIVER=usb\n";
    r += DeviceAttributes(descriptors, bus, 1, "0", 480, ports);
    r += Attr("manufacturer", RootHubManufacturer());
    r += Attr("product", "Dummy host controller");
    r += Attr("serial", Format("dummy_hcd.%d", bus - 1));
    r += Attr("configuration", "");
    // Its one hub interface, bound to the hub driver.
    r += "\nP: " + RootHubSysPath(bus).substr(4) + Format("/%d-0:1.0\n", bus);
    r += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: DRIVER=hub\nE: INTERFACE=9/0/0\n";
    // Five steps rather than six, because this interface sits directly under usbB.
    r += "L: driver=../../../../../bus/usb/drivers/hub\n";
    r += Attr("bInterfaceNumber", "00");
    r += Attr("bAlternateSetting", " 0");
    r += Attr("bNumEndpoints", "01");
    r += Attr("bInterfaceClass", "09");
    r += Attr("bInterfaceSubClass", "00");
    r += Attr("bInterfaceProtocol", "00");
    r += Attr("authorized", "1");
    return r;
}

// A Genesys Logic USB 2.0 hub, as many are: one interface, one status endpoint.
const Bytes kHubDescriptors = {
    18, 1, 0x00, 0x02, 9,  0, 1, 64, 0xe3, 0x05, 0x08, 0x06, 0x02, 0x01, 0, 0, 0,    1, 9, 2, 25, 0,
    1,  1, 0,    0xe0, 50, 9, 4, 0,  0,    1,    9,    0,    0,    0,    7, 5, 0x81, 3, 1, 0, 12,
};

// Lays out the same two records as RootHubRecord, but at any depth. The devnode must begin with
// "/dev/", since its first five characters are cut off blindly.
std::string HubRecord(const SysfsDevice& hub, int ports, const std::string& devnode)
{
    const std::string path = DeviceSysPath(hub);
    const std::string name = PortPathOf(hub);
    std::string r = "P: " + path.substr(4) + "\n";
    r += "N: " + devnode.substr(5) + "=" + Hex(kHubDescriptors) + "\n";
    r += Uevent(kHubDescriptors, hub.bus, hub.address, true);
    r += "E: DRIVER=usb\n";
    // The devpath is the port path without its bus: "1-2.3" gives "2.3".
    r += DeviceAttributes(kHubDescriptors, hub.bus, hub.address, name.substr(name.find('-') + 1), 480, ports);
    r += Attr("product", "USB2.0 Hub");
    r += Attr("configuration", "");
    r += "\nP: " + path.substr(4) + "/" + name + ":1.0\n";
    r += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: DRIVER=hub\nE: INTERFACE=9/0/0\n";
    r += "L: driver=" + DriverLinkTarget(hub, "hub") + "\n";
    r += Attr("bInterfaceNumber", "00");
    r += Attr("bAlternateSetting", " 0");
    r += Attr("bNumEndpoints", "01");
    r += Attr("bInterfaceClass", "09");
    r += Attr("bInterfaceSubClass", "00");
    r += Attr("bInterfaceProtocol", "00");
    r += Attr("authorized", "1");
    return r;
}

// The constant is local to this file, so other code gets a copy of the bytes here.
Bytes HubDescriptors()
{
    return kHubDescriptors;
}

std::string ControllerRecord(int bus)
{
    // Three steps lead from dummy_hcd.N up to /sys. "(null)" is the literal text the kernel shows
    // when no override is set.
    return "P: " + Controller(bus) + "\nE: SUBSYSTEM=platform\nE: DRIVER=dummy_hcd\n" +
           "L: driver=../../../bus/platform/drivers/dummy_hcd\n" + Attr("driver_override", "(null)");
}

// Describes the device alone; each of its interfaces needs a record from InterfaceRecord.
std::string DeviceRecord(const SysfsDevice& device, const std::string& devnode)
{
    const Bytes d = AllDescriptors(device.identity);
    std::string r = "P: " + DeviceSysPath(device).substr(4) + "\n";
    // The node's file holds the descriptors: libusb 0.1 read()s them from it.
    r += "N: " + devnode.substr(5) + "=" + Hex(d) + "\n";
    r += Uevent(d, device.bus, device.address, true);
    r += "E: DRIVER=usb\n";
    std::string devpath = PortPathOf(device);
    // Full speed, 12 Mbit/s, and no ports of its own, which also makes it read as removable.
    r += DeviceAttributes(d, device.bus, device.address, devpath.substr(devpath.find('-') + 1), 12, 0);
    r += Attr("configuration", "");
    const DeviceIdentity& id = device.identity;
    // The kernel creates these string attributes only for strings the device has, so an empty one
    // leaves the file out.
    if (!id.manufacturer.empty()) {
        r += Attr("manufacturer", id.manufacturer);
    }
    if (!id.productName.empty()) {
        r += Attr("product", id.productName);
    }
    if (!id.serial.empty()) {
        r += Attr("serial", id.serial);
    }
    return r;
}

// The interface must be from 0 to kInterfaces - 1, as it indexes both the descriptor bytes and the
// drivers array unchecked.
std::string InterfaceRecord(const SysfsDevice& device, int interface)
{
    const Bytes config = ConfigurationDescriptor();
    // Each interface is 9 + 9 + 7 bytes after the 9-byte configuration header.
    const std::size_t at = 9 + static_cast<std::size_t>(interface) * 25;
    const std::uint8_t cls = config[at + 5], sub = config[at + 6], proto = config[at + 7];
    const DeviceIdentity& id = device.identity;
    std::string r = "P: " + InterfaceSysPath(device, interface).substr(4) + "\n";
    r += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\n";
    // The release 100, the zero TYPE and the matching d0100dc00dsc00dp00 below are fixed text, not
    // read from the device descriptor, so a change there has to be repeated here.
    r += Format("E: PRODUCT=%x/%x/100\n", id.vendor, id.product);
    r += "E: TYPE=0/0/0\n";
    r += Format("E: INTERFACE=%d/%d/%d\n", cls, sub, proto);
    const std::string modalias = Format("usb:v%04Xp%04Xd0100dc00dsc00dp00ic%02Xisc%02Xip%02Xin%02X",
                                        id.vendor, id.product, cls, sub, proto, interface);
    r += "E: MODALIAS=" + modalias + "\n";
    const std::string& driver = device.drivers[interface];
    // An unbound interface gets neither the DRIVER property nor the link; the two must appear
    // together.
    if (!driver.empty()) {
        r += "E: DRIVER=" + driver + "\n";
        r += "L: driver=" + DriverLinkTarget(device, driver) + "\n";
    }
    r += Attr("bInterfaceNumber", Format("%02x", interface));
    r += Attr("bAlternateSetting", Format("%2d", 0));
    r += Attr("bNumEndpoints", Format("%02x", config[at + 4]));
    r += Attr("bInterfaceClass", Format("%02x", cls));
    r += Attr("bInterfaceSubClass", Format("%02x", sub));
    r += Attr("bInterfaceProtocol", Format("%02x", proto));
    // The same string as the MODALIAS property, so both ways of looking up a driver agree.
    r += Attr("modalias", modalias);
    r += Attr("supports_autosuspend", "1");
    r += Attr("authorized", "1");
    return r;
}

} // namespace sim
