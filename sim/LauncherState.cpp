/*
 * Decodes command reports and puts the result into words. IsCommandReport is the gate:
 * ApplyOperation changes a LauncherState only for operations that pass it. DescribeReport and
 * DescribeMotion both reduce their input to five flags for Words, so a report and a state read
 * alike. DescribeTurret joins the commanded motion with the end stops and angles of a TurretState.
 */
#include "LauncherState.h"

#include <cmath>
#include <cstdio>

namespace sim {

// Both the length in the setup and the bytes present must match, which lets ApplyOperation index
// the data without further checks.
bool IsCommandReport(const Operation& op)
{
    const ControlTransfer& c = op.control;
    return op.kind == OpKind::Control && c.requestType == 0x21 && c.request == 0x09 && c.value == 0x0002 &&
           c.index == 1 && c.length == kTurretReportSize && c.data.size() == kTurretReportSize;
}

namespace {
// Flag bytes of the report (from kLeftByte on), in order: left, right, up, down, fire.
constexpr const char* kFlagWords[] = {"left", "right", "up", "down", "fire"};

// Flags 1 and 2 set give "right+up"; the order is that of kFlagWords, whatever was pressed first.
std::string Words(const bool (&flags)[5])
{
    std::string words;
    for (int i = 0; i < 5; ++i) {
        if (flags[i]) {
            words += words.empty() ? "" : "+";
            words += kFlagWords[i];
        }
    }
    return words.empty() ? "stop" : words;
}
} // namespace

std::string DescribeReport(const std::vector<std::uint8_t>& report)
{
    if (report.size() != kTurretReportSize) {
        return "short-report";
    }
    bool flags[5] = {};
    for (std::size_t i = 0; i < 5; ++i) {
        // Relies on the five flag bytes lying side by side in the order of kFlagWords.
        flags[i] = report[kLeftByte + i] != 0;
    }
    return Words(flags);
}

std::string DescribeMotion(const LauncherState& state)
{
    // Firing is no motion, so after a report with only the fire flag this says "stop" while
    // state.last says "fire".
    const bool flags[5] = {state.left, state.right, state.up, state.down, false};
    return Words(flags);
}

std::string HexBytes(const std::vector<std::uint8_t>& bytes)
{
    std::string out;
    // Room for a space, two digits and the terminator; bytes 2 and 10 give "02 0a".
    char buf[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, out.empty() ? "%02x" : " %02x", b);
        out += buf;
    }
    return out;
}

void ApplyOperation(LauncherState* state, const Operation& op)
{
    if (!IsCommandReport(op)) {
        return;
    }
    const std::vector<std::uint8_t>& r = op.control.data;
    // The motion flags are replaced by each report, while shots and commands add up. op.error is
    // not looked at here; LauncherBoard::Received turns failed transfers away first.
    state->left = r[kLeftByte] != 0;
    state->right = r[kRightByte] != 0;
    state->up = r[kUpByte] != 0;
    state->down = r[kDownByte] != 0;
    state->shots += r[kFireByte] != 0 ? 1 : 0;
    state->commands += 1;
    state->last = DescribeReport(r);
}

std::string DescribeTurret(const LauncherState& state, const TurretState& turret)
{
    std::vector<std::string> stops;
    if (turret.panAtEndStop) {
        // The flag tells only that an end was reached; the sign of the angle tells which one.
        stops.push_back(turret.panDegrees < 0 ? "left" : "right");
    }
    if (turret.tiltAtEndStop) {
        stops.push_back(turret.tiltDegrees < 0 ? "bottom" : "top");
    }
    std::string words = DescribeMotion(state);
    if (stops.size() == 1) {
        words += ", at the " + stops[0] + " end stop";
    } else if (stops.size() == 2) {
        words += ", at the " + stops[0] + " and " + stops[1] + " end stops";
    }
    // Rounded to what is printed, so that a turret at rest never reads -0.0.
    auto shown = [](double degrees) { return std::round(degrees * 10.0) / 10.0 + 0.0; };
    char angles[64];
    // The sign is always printed: 35 reads "+35.0", and -0.04 rounds to -0.0, which adding 0.0
    // turns into "+0.0".
    std::snprintf(angles, sizeof angles, ", pan %+.1f\u00b0, tilt %+.1f\u00b0", shown(turret.panDegrees),
                  shown(turret.tiltDegrees));
    return words + angles;
}

} // namespace sim
