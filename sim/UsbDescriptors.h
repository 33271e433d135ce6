// The bytes a virtual device describes itself with: device and
// configuration descriptors, HID report descriptors and string descriptors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

using Bytes = std::vector<std::uint8_t>;

struct DeviceIdentity {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    std::string manufacturer; // "" for no string descriptor
    std::string productName;
    std::string serial;
};

constexpr int kInterfaces = 2;
constexpr std::uint8_t kConfigurationValue = 1;

// String descriptor indexes of the device descriptor (0 when absent).
std::uint8_t ManufacturerIndex(const DeviceIdentity& id);
std::uint8_t ProductIndex(const DeviceIdentity& id);
std::uint8_t SerialIndex(const DeviceIdentity& id);

// 18 bytes: a full-speed USB 1.1 device with one configuration.
Bytes DeviceDescriptor(const DeviceIdentity& id);
// Configuration 1 with two HID interfaces, each with one interrupt IN endpoint.
Bytes ConfigurationDescriptor();
// The 9-byte HID class descriptor inside the configuration, per interface.
Bytes HidDescriptor(int interface);
// The report descriptor the HID descriptor announces, per interface.
const Bytes& ReportDescriptor(int interface);
// Device descriptor followed by the configuration: what usbfs read() and the
// sysfs `descriptors` attribute give.
Bytes AllDescriptors(const DeviceIdentity& id);

// String descriptor `index` (0: the language list); empty when there is none.
Bytes StringDescriptor(const DeviceIdentity& id, std::uint8_t index);

// The endpoint addresses of the configuration and the interface of each.
int InterfaceOfEndpoint(std::uint8_t address); // -1 when there is none

} // namespace sim
