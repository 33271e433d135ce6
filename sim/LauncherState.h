// What a virtual launcher made of the commands it received.
#pragma once

#include "TurretModel.h"
#include "VirtualUsb.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct LauncherState {
    bool left = false;
    bool right = false;
    bool up = false;
    bool down = false;
    int shots = 0;             // reports with the fire flag
    int commands = 0;          // command reports received
    std::string last = "none"; // the last command in words
};

// True for the 64-byte SET_REPORT on interface 1 that carries a command
// (the 8-byte preambles carry none).
bool IsCommandReport(const Operation& op);

// Every flag a command report sets: "left", "right+up", "fire", "left+fire";
// "stop" when none is; "short-report" for anything but 64 bytes.
std::string DescribeReport(const std::vector<std::uint8_t>& report);
std::string HexBytes(const std::vector<std::uint8_t>& bytes);

// One operation more: each command report sets the motion until the next.
void ApplyOperation(LauncherState* state, const Operation& op);

// What the turret does, in words: "up, at the top end stop, pan +0.0°,
// tilt +35.0°"; the motion is the commanded one, the end stops those the
// turret sits at.
std::string DescribeTurret(const LauncherState& state, const TurretState& turret);

// The motion a state is in, in words: "left+up", "stop".
std::string DescribeMotion(const LauncherState& state);

} // namespace sim
