// The turret view of korvel-sim.
#pragma once

#include "SimOptions.h"
#include "VirtualUsb.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

// Hands command reports from the emulation thread to whoever listens.
class ReportTap {
public:
    using Listener = std::function<void(int position, const std::vector<std::uint8_t>& report)>;
    void Listen(Listener listener)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        listener_ = std::move(listener);
    }
    void Post(int position, const std::vector<std::uint8_t>& report)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (listener_) {
            listener_(position, report);
        }
    }

private:
    std::mutex mutex_;
    Listener listener_;
};

// Runs the program while a window shows the launchers of `order` (nodes in
// libusb's order); returns the program's exit status, 1 without a display.
int RunWithView(const Options& options, const VirtualUsb& usb, const std::vector<std::string>& order,
                ReportTap& tap);

} // namespace sim
