// Runs under korvel-sim and watches its resident memory (our parent's) while
// commands go to its launchers: it must stay flat once warm.
//   sim_memory COMMANDS   (exit status 0 when flat)
#include "Korvel.h"
#include "ResidentMemory.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void (*const kCommands[])(int) = {BewegungLO, BewegungO, BewegungRO, BewegungL,    BewegungR,
                                  BewegungLU, BewegungU, BewegungRU, BewegungSTOP, BewegungFEUER};

} // namespace

int main(int argc, char** argv)
{
    const long commands = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 10000;
    const long warm = commands / 10;
    const pid_t sim = getppid();
    if (LauncherCount() != 1) { // else the commands would go nowhere, and memory stay flat for nothing
        std::fprintf(stderr, "sim_memory: %d launchers under korvel-sim, not 1\n", LauncherCount());
        return 1;
    }
    long rssWarm = -1;
    long rssPeak = 0;
    for (long i = 1; i <= commands; ++i) {
        kCommands[i % 10](0);
        if (i == warm) {
            rssWarm = test::ResidentKiB(sim);
        }
        if (i > warm && i % 500 == 0) {
            rssPeak = std::max(rssPeak, test::ResidentKiB(sim));
        }
    }
    const long rssEnd = test::ResidentKiB(sim);
    rssPeak = std::max(rssPeak, rssEnd);
    std::fprintf(stderr, "korvel-sim resident: %ld KiB after %ld commands, peak %ld, end %ld after %ld\n",
                 rssWarm, warm, rssPeak, rssEnd, commands);
    if (rssWarm < 0 || rssPeak - rssWarm > 1024) {
        std::fprintf(stderr, "korvel-sim's resident memory grew by %ld KiB\n", rssPeak - rssWarm);
        return 1;
    }
    return 0;
}
