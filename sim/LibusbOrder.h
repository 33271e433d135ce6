// The device nodes in libusb's own list order: the order in which the library
// counts launchers, which is neither creation nor name order.
#pragma once

#include <string>
#include <vector>

namespace sim {

enum class Enumerate { Afresh, AsListed };

// "/dev/bus/usb/BBB/DDD" for every device of every bus, in list order. Afresh
// runs libusb's discovery first, as each library call does; AsListed reads the
// lists as the last discovery in this process left them.
std::vector<std::string> LibusbOrder(Enumerate how = Enumerate::Afresh);

} // namespace sim
