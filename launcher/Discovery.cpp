#include "Discovery.h"

#include "TransferCommand.h"

namespace korvel {

// Results are not inspected; only the head of the bus list matters.
struct usb_bus* DiscoverBusses()
{
    usb_init();
    usb_find_busses();
    usb_find_devices();
    return usb_get_busses();
}

bool IsLauncher(const struct usb_device* device)
{
    return device->descriptor.idVendor == LAUNCHER_VENDOR_ID &&
           device->descriptor.idProduct == LAUNCHER_PRODUCT_ID;
}

} // namespace korvel
