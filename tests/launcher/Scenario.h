// Helpers for tests that drive the library against virtual launchers in
// this process (run with the umockdev preload, one scenario per process).
#pragma once

#include "LauncherState.h"
#include "LibusbOrder.h"
#include "VirtualUsb.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace sim {
// Readable operation kinds in test failures.
inline void PrintTo(OpKind kind, std::ostream* out)
{
    *out << OpName(kind);
}
} // namespace sim

namespace test {

// The given launchers in libusb's order (a fresh discovery).
inline std::vector<std::string> LauncherOrder(const std::vector<std::string>& launchers)
{
    std::vector<std::string> order;
    for (const std::string& node : sim::LibusbOrder()) {
        if (std::find(launchers.begin(), launchers.end(), node) != launchers.end()) {
            order.push_back(node);
        }
    }
    return order;
}

inline std::vector<sim::Session> Cycles(const sim::VirtualUsb& usb, const std::string& node)
{
    return sim::CommandCycles(usb.Operations(node));
}

// The report bytes of every command cycle a device received, in order.
inline std::vector<std::vector<std::uint8_t>> Reports(const sim::VirtualUsb& usb, const std::string& node)
{
    std::vector<std::vector<std::uint8_t>> reports;
    for (const sim::Operation& op : usb.Operations(node)) {
        if (sim::IsCommandReport(op)) {
            reports.push_back(op.control.data);
        }
    }
    return reports;
}

inline std::vector<std::uint8_t> ReportWith(std::initializer_list<int> flagBytes)
{
    std::vector<std::uint8_t> report(64, 0);
    for (int byte : flagBytes) {
        report[static_cast<std::size_t>(byte)] = 1;
    }
    return report;
}

// Descriptors open in this process. The emulator thread closes its end of
// a finished open a moment after the call returns: take the settled count.
inline int OpenDescriptors()
{
    int settled = 1 << 30;
    for (int sample = 0; sample < 10; ++sample) {
        int count = 0;
        DIR* dir = opendir("/proc/self/fd");
        while (dirent* entry = readdir(dir)) {
            count += entry->d_name[0] != '.' ? 1 : 0;
        }
        closedir(dir);
        settled = std::min(settled, count - 1); // the directory's own
        usleep(2000);
    }
    return settled;
}

} // namespace test
