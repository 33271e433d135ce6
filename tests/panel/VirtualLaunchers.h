// Virtual launchers in this process, read back as the commands each one received.
#pragma once

#include "VirtualUsb.h"

#include <string>
#include <vector>

class VirtualLaunchers {
public:
    explicit VirtualLaunchers(int count);

    int Count() const { return static_cast<int>(launchers_.size()); }
    // A USB device of another kind beside the launchers; returns its node.
    std::string AddForeignDevice();
    int ControlTransfersTo(const std::string& node) const;
    // The command words each full command cycle carried ("up", "left+down", "stop", "fire"),
    // by position in libusb's order; a cycle without its three control transfers is "partial".
    std::vector<std::string> Received(int position);
    // Positions that received anything at all.
    std::vector<int> Reached();
    void Clear() { usb_.ClearOperations(); }

private:
    // libusb's order is not the order of creation; valid once the program has enumerated.
    const std::vector<std::string>& Order();

    sim::VirtualUsb usb_;
    std::vector<std::string> launchers_; // in the order of creation
    std::vector<std::string> order_;
};
