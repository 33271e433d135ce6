// Finding the attached launchers in libusb's own order.
#pragma once

#include <usb.h>

namespace korvel {

// Refreshes libusb's device lists (usb_init, usb_find_busses,
// usb_find_devices) and returns the head of the bus list.
struct usb_bus* DiscoverBusses();

bool IsLauncher(const struct usb_device* device);

// Calls visit(device) for every launcher reachable from busses, in
// enumeration order, until it returns false.
template <typename Visit> void VisitLaunchers(struct usb_bus* busses, Visit visit)
{
    for (struct usb_bus* bus = busses; bus != nullptr; bus = bus->next) {
        for (struct usb_device* device = bus->devices; device != nullptr; device = device->next) {
            if (IsLauncher(device) && !visit(device)) {
                return;
            }
        }
    }
}

// A fresh discovery, then every launcher in it.
template <typename Visit> void ForEachLauncher(Visit visit)
{
    VisitLaunchers(DiscoverBusses(), visit);
}

} // namespace korvel
