// A libusb 1.0 program that waits for launchers to arrive and leave through
// hot-plug callbacks: prints "arrived BBB/DDD" and "left BBB/DDD", one a
// line, and exits 0 after EVENTS of them, 1 when 20 s pass first.
//   hotplug_watch EVENTS
#include <libusb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

int seen = 0;

int OnEvent(libusb_context*, libusb_device* device, libusb_hotplug_event event, void*)
{
    std::printf("%s %03d/%03d\n", event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED ? "arrived" : "left",
                libusb_get_bus_number(device), libusb_get_device_address(device));
    std::fflush(stdout);
    ++seen;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const int wanted = argc == 2 ? std::atoi(argv[1]) : 2;
    libusb_context* context = nullptr;
    if (libusb_init(&context) != 0 || libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) == 0) {
        return 2;
    }
    libusb_hotplug_callback_handle handle = 0;
    if (libusb_hotplug_register_callback(
            context,
            static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                              LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
            LIBUSB_HOTPLUG_NO_FLAGS, 0x1130, 0x0202, LIBUSB_HOTPLUG_MATCH_ANY, OnEvent, nullptr,
            &handle) != 0) {
        return 2;
    }
    std::printf("watching\n");
    std::fflush(stdout);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen < wanted && std::chrono::steady_clock::now() < end) {
        timeval tick{0, 100 * 1000};
        libusb_handle_events_timeout_completed(context, &tick, nullptr);
    }
    libusb_hotplug_deregister_callback(context, handle);
    libusb_exit(context);
    return seen >= wanted ? 0 : 1;
}
