#include "SimOptions.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace sim {

namespace {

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
                 "  --bus B              first bus number (default 1); 127 launchers per bus\n"
                 "  --device VID:PID     also attach another USB device (hex ids), repeatable\n"
                 "  --kernel-driver      launchers start bound to the kernel's HID driver\n"
                 "  --view               show the virtual turrets in a window\n"
                 "  --serve              print the environment to reach them, wait for Ctrl-C\n"
                 "  --timestamps         start each received line with the monotonic clock, in seconds\n");
}

int Fail(const char* message, const char* detail)
{
    std::fprintf(stderr, "korvel-sim: %s: %s\n", message, detail);
    PrintUsage(stderr);
    return 2;
}

bool ParseInt(const char* text, int min, int max, int* value)
{
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < min || v > max) {
        return false;
    }
    *value = static_cast<int>(v);
    return true;
}

bool ParseDevice(const char* text, std::pair<std::uint16_t, std::uint16_t>* ids)
{
    unsigned vendor = 0, product = 0;
    char tail = 0;
    if (std::sscanf(text, "%4x:%4x%c", &vendor, &product, &tail) != 2) {
        return false;
    }
    *ids = {static_cast<std::uint16_t>(vendor), static_cast<std::uint16_t>(product)};
    return true;
}

} // namespace

int ParseOptions(int argc, char** argv, Options* options)
{
    int i = 1;
    for (; i < argc; ++i) {
        std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg == "--help" || arg == "-h") {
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
                return Fail("--device takes VID:PID in hex", value);
            }
            options->others.push_back(ids);
            ++i;
        } else if (arg == "--kernel-driver") {
            options->kernelDriver = true;
        } else if (arg == "--view") {
            options->view = true;
        } else if (arg == "--timestamps") {
            options->timestamps = true;
        } else if (arg == "--serve") {
            options->serve = true;
        } else if (arg[0] == '-') {
            return Fail("unknown option", argv[i]);
        } else {
            break; // the program starts here
        }
    }
    if (options->others.size() > 127) {
        return Fail("at most 127 other devices", "--device");
    }
    if (options->serve == (i < argc)) {
        return Fail(options->serve ? "--serve takes no program" : "no program given",
                    i < argc ? argv[i] : "");
    }
    if (options->serve && options->view) {
        return Fail("--view needs a program to run", "--serve");
    }
    options->program = argv + i;
    return -1;
}

} // namespace sim
