/*
 * Flattens libusb's process-wide bus and device lists into node paths; AsListed before any
 * discovery yields an empty vector.
 */
#include "LibusbOrder.h"

#include <usb.h>

namespace sim {

std::vector<std::string> LibusbOrder(Enumerate how)
{
    if (how == Enumerate::Afresh) {
        usb_init();
        // Busses come first, since usb_find_devices looks only on those already listed.
        usb_find_busses();
        usb_find_devices();
    }
    std::vector<std::string> nodes;
    for (struct usb_bus* bus = usb_get_busses(); bus != nullptr; bus = bus->next) {
        for (struct usb_device* dev = bus->devices; dev != nullptr; dev = dev->next) {
            nodes.push_back(std::string("/dev/bus/usb/") + bus->dirname + "/" + dev->filename);
        }
    }
    return nodes;
}

} // namespace sim
