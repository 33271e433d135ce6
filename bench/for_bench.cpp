// How long each turret moves for `korvelctl left all --for MS`, with N
// virtual launchers, as the launchers themselves saw it: from its move's
// report to its stop's report.
//   for_bench N MS    (run with the umockdev preload)
#include "ChildProcess.h"
#include "LauncherState.h"
#include "VirtualUsb.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: for_bench LAUNCHERS MS\n");
        return 2;
    }
    const int launchers = std::atoi(argv[1]);
    const std::string ms = argv[2];
    sim::VirtualUsb usb;
    const std::vector<std::string> nodes = usb.AddLaunchers(launchers);

    // Its output is kept off ours, which run-benchmarks reads.
    const test::Ran korvelctl = test::RunToEnd({KORVELCTL, "left", "all", "--for", ms}, test::Input::Nothing);
    if (korvelctl.status != 0) {
        std::fprintf(stderr, "for_bench: korvelctl ended with %d: %s", korvelctl.status,
                     korvelctl.err.c_str());
        return 1;
    }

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
    std::printf("%d %.1f %.1f %.1f %.1f %.1f %s\n", launchers, moved.front(), moved[moved.size() / 2],
                moved.back(), worst, tolerance, worst <= tolerance ? "ok" : "MISSED");
    return 0;
}
