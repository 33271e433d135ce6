// Stand-in while the turret view is not part of the build.
#include "SimView.h"

#include <cstdio>

namespace sim {
int RunWithView(const Options&, const VirtualUsb&, const std::vector<std::string>&, ReportTap&)
{
    std::fprintf(stderr, "korvel-sim: this build has no turret view\n");
    return 1;
}
} // namespace sim
