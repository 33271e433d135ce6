// Command line of korvel-sim.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace sim {

struct Options {
    int launchers = 3;
    int firstBus = 1;
    bool kernelDriver = true; // usbhid holds both interfaces, as on a desktop
    bool share = false;       // other users may reach the testbed
    std::vector<int> hubs;    // --hub PORTS, each behind the one before
    bool view = false;
    bool serve = false;
    bool timestamps = false;       // prefix each received command with CLOCK_MONOTONIC seconds
    const char* control = nullptr; // the control FIFO's path, from argv
    std::vector<std::pair<std::uint16_t, std::uint16_t>> others; // vendor, product
    char** program = nullptr;                                    // null-terminated, from argv
};

// Fills options; returns -1 to go on, else the exit status (help, errors).
int ParseOptions(int argc, char** argv, Options* options);

} // namespace sim
