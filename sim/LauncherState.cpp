#include "LauncherState.h"

#include <algorithm>
#include <cstdio>

namespace sim {

bool IsCommandReport(const Operation& op)
{
    const ControlTransfer& c = op.control;
    return op.kind == OpKind::Control && c.requestType == 0x21 && c.request == 0x09 && c.value == 0x0002 &&
           c.index == 1 && c.length == 64 && c.data.size() == 64;
}

namespace {
std::string Motion(bool left, bool right, bool up, bool down)
{
    std::string words;
    auto add = [&](bool on, const char* word) {
        if (on) {
            words += words.empty() ? "" : "+";
            words += word;
        }
    };
    add(left, "left");
    add(right, "right");
    add(up, "up");
    add(down, "down");
    return words.empty() ? "stop" : words;
}
} // namespace

std::string DescribeReport(const Report& report)
{
    if (report[5] != 0) {
        return "fire";
    }
    return Motion(report[1] != 0, report[2] != 0, report[3] != 0, report[4] != 0);
}

std::string DescribeMotion(const LauncherState& state)
{
    return Motion(state.left, state.right, state.up, state.down);
}

std::string HexBytes(const std::vector<std::uint8_t>& bytes)
{
    std::string out;
    char buf[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, out.empty() ? "%02x" : " %02x", b);
        out += buf;
    }
    return out;
}

LauncherState DecodeLauncher(const std::vector<Operation>& log)
{
    LauncherState state;
    for (const Operation& op : log) {
        if (!IsCommandReport(op)) {
            continue;
        }
        std::copy(op.control.data.begin(), op.control.data.end(), state.lastReport.begin());
        const Report& r = state.lastReport;
        state.left = r[1] != 0;
        state.right = r[2] != 0;
        state.up = r[3] != 0;
        state.down = r[4] != 0;
        state.shots += r[5] != 0 ? 1 : 0;
        state.commands += 1;
        state.last = DescribeReport(r);
    }
    return state;
}

} // namespace sim
