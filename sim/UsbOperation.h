// What a virtual device receives, as its log records it, and the faults it
// can be told to answer with.
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

enum class OpKind {
    Open,
    ConnectInfo,      // enumeration
    HubPortInfo,      // enumeration
    SetConfiguration, // value: configuration
    GetDriver,        // value: interface
    Detach,           // value: interface
    Claim,            // value: interface
    Release,          // value: interface
    Control,          // control: the whole transfer
    Close,            // never logged: umockdev 0.17 tells of a close only by letting go of the client
    Other,            // value: the ioctl request
};

const char* OpName(OpKind kind);

struct ControlTransfer {
    std::uint8_t requestType = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0;
    std::uint32_t timeout = 0;
    std::vector<std::uint8_t> data;
};

struct Operation {
    OpKind kind = OpKind::Other;
    unsigned long value = 0;
    ControlTransfer control;
    int error = 0;              // errno the device answered with, 0 on success
    std::uint64_t sequence = 0; // order across all devices of the testbed
    double seconds = 0;         // when it arrived, since the testbed was made
};

struct Fault {
    OpKind kind;
    int error;           // errno to answer with
    bool always = false; // else only the next such operation fails
};

// The operations of one open of a device (from Open up to the next Open).
using Session = std::vector<Operation>;

// Splits a device's log into sessions and keeps those beyond enumeration:
// the command cycles.
std::vector<Session> CommandCycles(const std::vector<Operation>& log);

} // namespace sim
