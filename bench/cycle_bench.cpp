// The library against bare libusb 0.1 doing the same calls, on the same
// virtual launchers: in this process (run under the umockdev preload), or
// with --attached those of a korvel-sim this runs under.
//   cycle_bench cycle|bare-cycle|count|bare-count DEVICES ITERATIONS [--attached]
// Prints microseconds per iteration. Under callgrind, collect only inside
// Measured* (--toggle-collect) to count the caller's instructions alone.
#include "Korvel.h"
#include "VirtualUsb.h"

#include <usb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

bool IsLauncher(const struct usb_device* dev)
{
    return dev->descriptor.idVendor == 0x1130 && dev->descriptor.idProduct == 0x0202;
}

struct usb_bus* Discover()
{
    usb_init();
    usb_find_busses();
    usb_find_devices();
    return usb_get_busses();
}

// What a hand-written program does for "up" to the first launcher.
void BareCycle()
{
    for (struct usb_bus* bus = Discover(); bus != nullptr; bus = bus->next) {
        for (struct usb_device* dev = bus->devices; dev != nullptr; dev = dev->next) {
            if (!IsLauncher(dev)) {
                continue;
            }
            usb_dev_handle* handle = usb_open(dev);
            usb_set_configuration(handle, 1);
            char driver[256] = {};
            if (usb_get_driver_np(handle, 1, driver, sizeof driver - 1) == 0 &&
                std::strcmp(driver, "usbfs") != 0) {
                usb_detach_kernel_driver_np(handle, 1);
            }
            usb_claim_interface(handle, 1);
            char a[8] = {'U', 'S', 'B', 'C', 0, 0, 4, 0};
            char b[8] = {'U', 'S', 'B', 'C', 0, 0x40, 2, 0};
            char report[64] = {};
            report[3] = 1;
            usb_control_msg(handle, 0x21, 0x09, 0x0002, 1, a, 8, 100);
            usb_control_msg(handle, 0x21, 0x09, 0x0002, 1, b, 8, 100);
            usb_control_msg(handle, 0x21, 0x09, 0x0002, 1, report, 64, 100);
            usb_release_interface(handle, 1);
            usb_close(handle);
            return;
        }
    }
}

int BareCount()
{
    int count = 0;
    for (struct usb_bus* bus = Discover(); bus != nullptr; bus = bus->next) {
        for (struct usb_device* dev = bus->devices; dev != nullptr; dev = dev->next) {
            count += IsLauncher(dev) ? 1 : 0;
        }
    }
    return count;
}

// noinline so callgrind can toggle on exactly these.
__attribute__((noinline)) void MeasuredCycle(long n)
{
    for (long i = 0; i < n; ++i) {
        BewegungO(0);
    }
}
__attribute__((noinline)) void MeasuredBareCycle(long n)
{
    for (long i = 0; i < n; ++i) {
        BareCycle();
    }
}
volatile int sink;
__attribute__((noinline)) void MeasuredCount(long n)
{
    for (long i = 0; i < n; ++i) {
        sink = LauncherCount();
    }
}
__attribute__((noinline)) void MeasuredBareCount(long n)
{
    for (long i = 0; i < n; ++i) {
        sink = BareCount();
    }
}

} // namespace

int main(int argc, char** argv)
{
    const bool attached = argc == 5 && std::string(argv[4]) == "--attached";
    if (argc != 4 && !attached) {
        std::fprintf(
            stderr, "usage: cycle_bench cycle|bare-cycle|count|bare-count DEVICES ITERATIONS [--attached]\n");
        return 2;
    }
    const std::string mode = argv[1];
    const int devices = std::atoi(argv[2]);
    const long iterations = std::atol(argv[3]);
    std::optional<sim::VirtualUsb> usb;
    if (!attached) {
        usb.emplace();
        usb->AddLaunchers(devices);
        usb->SetObserver(nullptr);
    }

    void (*run)(long) = mode == "cycle"        ? MeasuredCycle
                        : mode == "bare-cycle" ? MeasuredBareCycle
                        : mode == "count"      ? MeasuredCount
                        : mode == "bare-count" ? MeasuredBareCount
                                               : nullptr;
    if (run == nullptr) {
        std::fprintf(stderr, "cycle_bench: unknown mode %s\n", mode.c_str());
        return 2;
    }
    run(3); // libusb's lists and the emulation settle first
    if (usb) {
        usb->ClearOperations();
    }
    const auto start = std::chrono::steady_clock::now();
    run(iterations);
    const double us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.1f\n", us / static_cast<double>(iterations));
    return 0;
}
