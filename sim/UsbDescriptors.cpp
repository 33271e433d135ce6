#include "UsbDescriptors.h"

namespace sim {

namespace {

std::uint8_t Low(std::uint16_t v)
{
    return static_cast<std::uint8_t>(v & 0xff);
}
std::uint8_t High(std::uint16_t v)
{
    return static_cast<std::uint8_t>(v >> 8);
}

// Vendor-defined pages: interface 0 reports 8 status bytes, interface 1 takes
// the 8-byte preambles and the 64-byte command report.
const Bytes kStatusReport = {
    0x06, 0x00, 0xff, // Usage Page (vendor 0xff00)
    0x09, 0x01,       // Usage (1)
    0xa1, 0x01,       // Collection (Application)
    0x15, 0x00,       //   Logical Minimum (0)
    0x26, 0xff, 0x00, //   Logical Maximum (255)
    0x75, 0x08,       //   Report Size (8)
    0x95, 0x08,       //   Report Count (8)
    0x09, 0x02,       //   Usage (2)
    0x81, 0x02,       //   Input (Data, Variable, Absolute)
    0xc0,             // End Collection
};
const Bytes kCommandReport = {
    0x06, 0x00, 0xff, // Usage Page (vendor 0xff00)
    0x09, 0x03,       // Usage (3)
    0xa1, 0x01,       // Collection (Application)
    0x15, 0x00,       //   Logical Minimum (0)
    0x26, 0xff, 0x00, //   Logical Maximum (255)
    0x75, 0x08,       //   Report Size (8)
    0x95, 0x08,       //   Report Count (8)
    0x09, 0x04,       //   Usage (4)
    0x91, 0x02,       //   Output (Data, Variable, Absolute): a preamble
    0x95, 0x40,       //   Report Count (64)
    0x09, 0x05,       //   Usage (5)
    0x91, 0x02,       //   Output (Data, Variable, Absolute): a command
    0xc0,             // End Collection
};

std::uint8_t NextIndex(const DeviceIdentity& id, int which)
{
    const std::string* strings[] = {&id.manufacturer, &id.productName, &id.serial};
    std::uint8_t index = 0;
    for (int i = 0; i <= which; ++i) {
        if (!strings[i]->empty()) {
            ++index;
        }
    }
    return strings[which]->empty() ? 0 : index;
}

} // namespace

std::uint8_t ManufacturerIndex(const DeviceIdentity& id)
{
    return NextIndex(id, 0);
}
std::uint8_t ProductIndex(const DeviceIdentity& id)
{
    return NextIndex(id, 1);
}
std::uint8_t SerialIndex(const DeviceIdentity& id)
{
    return NextIndex(id, 2);
}

Bytes DeviceDescriptor(const DeviceIdentity& id)
{
    return {18,
            1, // DEVICE
            0x10,
            0x01, // USB 1.10
            0,
            0,
            0, // class per interface
            8, // EP0 packet size
            Low(id.vendor),
            High(id.vendor),
            Low(id.product),
            High(id.product),
            0x00,
            0x01, // bcdDevice 1.00
            ManufacturerIndex(id),
            ProductIndex(id),
            SerialIndex(id),
            1}; // one configuration
}

Bytes HidDescriptor(int interface)
{
    const auto length = static_cast<std::uint16_t>(ReportDescriptor(interface).size());
    return {9, 0x21, 0x10, 0x01, 0, 1, 0x22, Low(length), High(length)}; // HID 1.10, one report descriptor
}

const Bytes& ReportDescriptor(int interface)
{
    return interface == 0 ? kStatusReport : kCommandReport;
}

Bytes ConfigurationDescriptor()
{
    Bytes d = {9,    2, 0, 0, kInterfaces, kConfigurationValue, 0,
               0x80, // bus powered, no remote wakeup
               50};  // 100 mA
    for (std::uint8_t ifno = 0; ifno < kInterfaces; ++ifno) {
        const Bytes iface = {9, 4, ifno, 0, 1, 3, 0, 0, 0}; // HID, no boot protocol
        const Bytes hid = HidDescriptor(ifno);
        const Bytes ep = {7, 5, std::uint8_t(0x81 + ifno), 3, 8, 0, 10}; // interrupt IN, 10 ms
        d.insert(d.end(), iface.begin(), iface.end());
        d.insert(d.end(), hid.begin(), hid.end());
        d.insert(d.end(), ep.begin(), ep.end());
    }
    d[2] = Low(static_cast<std::uint16_t>(d.size()));
    d[3] = High(static_cast<std::uint16_t>(d.size()));
    return d;
}

Bytes AllDescriptors(const DeviceIdentity& id)
{
    Bytes d = DeviceDescriptor(id);
    const Bytes config = ConfigurationDescriptor();
    d.insert(d.end(), config.begin(), config.end());
    return d;
}

Bytes StringDescriptor(const DeviceIdentity& id, std::uint8_t index)
{
    if (ManufacturerIndex(id) == 0 && ProductIndex(id) == 0 && SerialIndex(id) == 0) {
        return {};
    }
    if (index == 0) {
        return {4, 3, 0x09, 0x04}; // English (United States)
    }
    const std::string* text = nullptr;
    if (index == ManufacturerIndex(id)) {
        text = &id.manufacturer;
    } else if (index == ProductIndex(id)) {
        text = &id.productName;
    } else if (index == SerialIndex(id)) {
        text = &id.serial;
    }
    if (text == nullptr) {
        return {};
    }
    Bytes d = {0, 3};
    for (char c : *text) { // ASCII only: each becomes one UTF-16LE unit
        d.push_back(static_cast<std::uint8_t>(c));
        d.push_back(0);
    }
    d[0] = static_cast<std::uint8_t>(d.size());
    return d;
}

int InterfaceOfEndpoint(std::uint8_t address)
{
    if (address == 0x81) {
        return 0;
    }
    if (address == 0x82) {
        return 1;
    }
    return -1;
}

} // namespace sim
