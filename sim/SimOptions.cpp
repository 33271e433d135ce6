/*
 * Turns the command line into an Options record, or into the exit status to stop with.
 * ParseOptions walks the arguments once, letting small parsers check each value before it is
 * stored, and stops at the program to run. Rules that tie options together are checked after the
 * walk, so the options may come in any order. A result of -1 means go on; 0 follows a request for
 * help and 2 a malformed line.
 */
#include "SimOptions.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace sim {

namespace {

// Goes to stdout when asked for and to stderr after a mistake. The ranges in the text are written
// out by hand, so a limit changed in ParseOptions must be changed here as well.
void PrintUsage(FILE* out)
{
    std::fprintf(out,
                 "usage: korvel-sim [options] -- PROGRAM [ARGS...]\n"
                 "       korvel-sim [options] --serve\n"
                 "\n"
                 "Starts virtual USB launchers and runs PROGRAM against them (or stays up\n"
                 "for programs started by hand); prints every command a launcher receives.\n"
                 "\n"
                 "  --launchers N        number of virtual launchers, 0..1000 (default 3)\n"
                 "  --bus B              first bus number (default 1); 126 launchers per bus\n"
                 "  --device VID:PID     also attach another USB device: four hex digits each,\n"
                 "                       not 1130:0202 (that is --launchers); repeatable, up to 126\n"
                 "  --no-kernel-driver   launchers start unbound, not held by the kernel's HID driver\n"
                 "                       (held, as on a desktop, is the default; --kernel-driver says so)\n"
                 "  --hub PORTS          a hub with PORTS ports (1..31) at bus 1's first port, launchers\n"
                 "                       behind it at 1-1.1 .. 1-1.PORTS; again for a hub behind it\n"
                 "  --share              let other users reach the launchers (nodes stay root:root 0664)\n"
                 "  --view               show the virtual turrets in a window\n"
                 "  --serve              print the environment to reach them, wait for Ctrl-C\n"
                 "  --control PATH       make a FIFO at PATH taking one command a line:\n"
                 "                         unplug N | plug | fault N OP ERRNO [once] | fault clear [N]\n"
                 "                       (OP: open config claim control release; ERRNO: EBUSY or 16)\n"
                 "  --timestamps         start each received line with the monotonic clock, in seconds\n"
                 "\n"
                 "SIGTERM, SIGHUP, SIGINT and SIGQUIT go on to PROGRAM; korvel-sim then prints\n"
                 "what each turret does and exits with PROGRAM's status (128+N when signal N\n"
                 "ended it, 127 when it cannot be started, 2 for a malformed command line).\n");
}

// Returns the exit status so that a caller can report and leave in one statement.
int Fail(const char* message, const char* detail)
{
    std::fprintf(stderr, "korvel-sim: %s: %s\n", message, detail);
    PrintUsage(stderr);
    return 2;
}

// Leaves *value alone on failure.
bool ParseInt(const char* text, int min, int max, int* value)
{
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    // The whole text must be a number: "3x" stops at the x and is refused. A number too large for
    // long comes back from strtol as the largest long, which the range check then refuses.
    if (end == text || *end != '\0' || v < min || v > max) {
        return false;
    }
    *value = static_cast<int>(v);
    return true;
}

// Exactly four hex digits, a colon, four hex digits: nothing before, between or after.
bool ParseDevice(const char* text, std::pair<std::uint16_t, std::uint16_t>* ids)
{
    const std::string t = text;
    auto hex4 = [&](std::size_t at) {
        return t.substr(at, 4).size() == 4 &&
               t.substr(at, 4).find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    };
    // The length is tested first, so the substr calls inside hex4 start within the text.
    // "1130:0202" has its halves at 0 and 5; as both are then known to be hex, stoul cannot throw.
    if (t.size() != 9 || t[4] != ':' || !hex4(0) || !hex4(5)) {
        return false;
    }
    *ids = {static_cast<std::uint16_t>(std::stoul(t.substr(0, 4), nullptr, 16)),
            static_cast<std::uint16_t>(std::stoul(t.substr(5, 4), nullptr, 16))};
    return true;
}

} // namespace

int ParseOptions(int argc, char** argv, Options* options)
{
    int i = 1;
    for (; i < argc; ++i) {
        std::string arg = argv[i];
        // Only a look ahead: options that use the value step over it with their own ++i, the
        // others leave it for the next round.
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        if (arg == "--") {
            // Steps past the separator so that i points at the program's name.
            ++i;
            break;
        }
        if (arg == "--help" || arg == "-h") {
            // Help wins at once: whatever follows it is not looked at.
            PrintUsage(stdout);
            return 0;
        } else if (arg == "--launchers") {
            if (!ParseInt(value, 0, 1000, &options->launchers)) {
                return Fail("--launchers takes 0..1000", value);
            }
            ++i;
        } else if (arg == "--bus") {
            if (!ParseInt(value, 1, 900, &options->firstBus)) {
                return Fail("--bus takes 1..900", value);
            }
            ++i;
        } else if (arg == "--device") {
            std::pair<std::uint16_t, std::uint16_t> ids;
            if (!ParseDevice(value, &ids)) {
                return Fail("--device takes VID:PID, four hex digits each", value);
            }
            if (ids.first == 0x1130 && ids.second == 0x0202) {
                return Fail("--device 1130:0202 is a launcher: use --launchers", value);
            }
            options->others.push_back(ids);
            ++i;
        } else if (arg == "--kernel-driver") {
            options->kernelDriver = true;
        } else if (arg == "--no-kernel-driver") {
            options->kernelDriver = false;
        } else if (arg == "--hub") {
            int ports = 0;
            if (!ParseInt(value, 1, 31, &ports)) {
                return Fail("--hub takes its number of ports, 1..31", value);
            }
            options->hubs.push_back(ports);
            ++i;
        } else if (arg == "--share") {
            options->share = true;
        } else if (arg == "--view") {
            options->view = true;
        } else if (arg == "--timestamps") {
            options->timestamps = true;
        } else if (arg == "--control") {
            // A leading dash most likely means the path was forgotten, as in "--control --serve",
            // where the next option would otherwise be taken for it.
            if (*value == '\0' || *value == '-') {
                return Fail("--control takes the path of a FIFO to make", value);
            }
            options->control = value;
            ++i;
        } else if (arg == "--serve") {
            options->serve = true;
        } else if (arg[0] == '-') {
            return Fail("unknown option", argv[i]);
        } else {
            // The first plain word ends our options, so in "korvel-sim --view prog --share" the
            // --share goes to prog.
            break; // the program starts here
        }
    }
    if (!options->hubs.empty() && options->firstBus != 1) {
        return Fail("--hub puts its hubs on bus 1", "--bus");
    }
    if (options->others.size() > 126) {
        return Fail("at most 126 other devices", "--device");
    }
    // Equal means both or neither: --serve with a program, or no --serve and no program. Exactly
    // one of the two has to be given.
    if (options->serve == (i < argc)) {
        return Fail(options->serve ? "--serve takes no program" : "no program given",
                    i < argc ? argv[i] : "");
    }
    if (options->serve && options->view) {
        return Fail("--view needs a program to run", "--serve");
    }
    // Points into argv, which ends with a null pointer, so the rest can be handed to exec as it
    // is. With --serve it points at that null.
    options->program = argv + i;
    return -1;
}

} // namespace sim
