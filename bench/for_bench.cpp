// How long each turret moves for `korvelctl left all --for MS`, with N
// virtual launchers, as the launchers themselves saw it: from its move's
// report to its stop's report. Beside it the same from a bare program of
// ours: bare libusb 0.1 cycles, each launcher's stop due MS after its move
// was sent, as korvelctl times them.
//   for_bench N MS    (run with the umockdev preload)
// Prints korvelctl's line, then the bare program's.
#include "ChildProcess.h"
#include "LauncherState.h"
#include "TurretModel.h"
#include "VirtualUsb.h"

#include <usb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

void SendReport(struct usb_device* dev, std::size_t flag)
{
    usb_dev_handle* handle = usb_open(dev);
    usb_set_configuration(handle, 1);
    char driver[256] = {};
    if (usb_get_driver_np(handle, 1, driver, sizeof driver - 1) == 0) {
        usb_detach_kernel_driver_np(handle, 1);
    }
    usb_claim_interface(handle, 1);
    char a[8] = {'U', 'S', 'B', 'C', 0, 0, 4, 0};
    char b[8] = {'U', 'S', 'B', 'C', 0, 0x40, 2, 0};
    char report[64] = {};
    if (flag != 0) {
        report[flag] = 1;
    }
    usb_control_msg(handle, 0x21, 0x09, 0x0002, 1, a, 8, 100);
    usb_control_msg(handle, 0x21, 0x09, 0x0002, 1, b, 8, 100);
    usb_control_msg(handle, 0x21, 0x09, 0x0002, 1, report, 64, 100);
    usb_release_interface(handle, 1);
    usb_close(handle);
}

// The bare program: every launcher left, then each one's stop at its deadline.
int Bare(int ms)
{
    usb_init();
    usb_find_busses();
    usb_find_devices();
    std::vector<struct usb_device*> launchers;
    for (struct usb_bus* bus = usb_get_busses(); bus != nullptr; bus = bus->next) {
        for (struct usb_device* dev = bus->devices; dev != nullptr; dev = dev->next) {
            if (dev->descriptor.idVendor == 0x1130 && dev->descriptor.idProduct == 0x0202) {
                launchers.push_back(dev);
            }
        }
    }
    // A stop that falls due while moves are still going out goes first.
    std::vector<std::chrono::steady_clock::time_point> due;
    std::size_t stopped = 0;
    for (struct usb_device* dev : launchers) {
        while (stopped < due.size() && std::chrono::steady_clock::now() >= due[stopped]) {
            SendReport(launchers[stopped++], 0);
        }
        due.push_back(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms));
        SendReport(dev, sim::kLeftByte);
    }
    for (; stopped < launchers.size(); ++stopped) {
        std::this_thread::sleep_until(due[stopped]);
        SendReport(launchers[stopped], 0);
    }
    return 0;
}

// launchers min median max worst-deviation tolerance verdict, as each launcher saw its moves.
int Report(const sim::VirtualUsb& usb, const std::vector<std::string>& nodes, const std::string& ms)
{
    std::vector<double> moved;
    for (const std::string& node : nodes) {
        std::vector<double> at;
        for (const sim::Operation& op : usb.Operations(node)) {
            if (sim::IsCommandReport(op)) {
                at.push_back(op.seconds);
            }
        }
        if (at.size() != 2) {
            std::fprintf(stderr, "for_bench: %s received %zu commands\n", node.c_str(), at.size());
            return 1;
        }
        moved.push_back((at[1] - at[0]) * 1000);
    }
    std::sort(moved.begin(), moved.end());
    const double wanted = std::atof(ms.c_str());
    const double tolerance = std::max(wanted * 0.05, 20.0);
    const double worst = std::max(moved.back() - wanted, wanted - moved.front());
    // launchers min median max worst-deviation tolerance verdict
    std::printf("%zu %.1f %.1f %.1f %.1f %.1f %s\n", nodes.size(), moved.front(), moved[moved.size() / 2],
                moved.back(), worst, tolerance, worst <= tolerance ? "ok" : "MISSED");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--bare") {
        return Bare(std::atoi(argv[2]));
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: for_bench LAUNCHERS MS\n");
        return 2;
    }
    const int launchers = std::atoi(argv[1]);
    const std::string ms = argv[2];
    for (bool bare : {false, true}) {
        sim::VirtualUsb usb;
        const std::vector<std::string> nodes = usb.AddLaunchers(launchers);
        // Its output is kept off ours, which run-benchmarks reads.
        const test::Ran program =
            bare ? test::RunToEnd({"/proc/self/exe", "--bare", ms}, test::Input::Nothing)
                 : test::RunToEnd({KORVELCTL, "left", "all", "--for", ms}, test::Input::Nothing);
        if (program.status != 0) {
            std::fprintf(stderr, "for_bench: %s ended with %d: %s", bare ? "the bare program" : "korvelctl",
                         program.status, program.err.c_str());
            return 1;
        }
        if (Report(usb, nodes, ms) != 0) {
            return 1;
        }
    }
    return 0;
}
