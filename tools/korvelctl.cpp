// korvelctl: the launchers from the command line, for scripts.
//
// Uses only the library's exports, so a target means what it means to every
// other caller: the n-th launcher attached at the moment of the call.
#include "Korvel.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

constexpr const char* kVersion = "1.6.0";
constexpr long kMaxDurationMs = 3600L * 1000; // an hour is already more than any aim takes

struct Command {
    const char* name;
    void (*send)(int);
    bool moves; // only movements take --for
};

constexpr Command kCommands[] = {
    {"left", BewegungL, true},       {"right", BewegungR, true},       {"up", BewegungO, true},
    {"down", BewegungU, true},       {"left-up", BewegungLO, true},    {"right-up", BewegungRO, true},
    {"left-down", BewegungLU, true}, {"right-down", BewegungRU, true}, {"stop", BewegungSTOP, false},
    {"fire", BewegungFEUER, false},
};

void PrintUsage(FILE* out)
{
    std::fprintf(out, "usage: korvelctl count\n"
                      "       korvelctl COMMAND [TARGET] [--for MS]\n"
                      "       korvelctl --help | --version\n");
}

void PrintHelp()
{
    PrintUsage(stdout);
    std::printf("\n"
                "Steers the USB launchers attached to this machine.\n"
                "\n"
                "  count        print the number of attached launchers\n"
                "  COMMAND      left right up down left-up right-up left-down right-down stop fire\n"
                "  TARGET       a launcher's position 0..%d (default 0), or 'all'\n"
                "  --for MS     move for MS milliseconds (1..%ld), then stop the same target;\n"
                "               Ctrl-C during the wait stops it too\n"
                "\n"
                "A movement goes on until a stop. Exit status: 0 sent, 1 no such launcher,\n"
                "2 usage error.\n",
                MAX_LAUNCHERS - 1, kMaxDurationMs);
}

int UsageError(const char* message, const char* detail)
{
    std::fprintf(stderr, "korvelctl: %s%s%s\n", message, detail != nullptr ? ": " : "",
                 detail != nullptr ? detail : "");
    PrintUsage(stderr);
    return 2;
}

// Whole decimal numbers only: no sign, no spaces, no trailing text.
bool ParseNumber(const char* text, long max, long* value)
{
    if (*text == '\0' || std::strlen(text) > 9) {
        return false;
    }
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
    }
    *value = std::strtol(text, nullptr, 10);
    return *value <= max;
}

// Waits ms milliseconds or until SIGINT/SIGTERM; returns the signal or 0.
int WaitOrSignal(long ms)
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += (ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    for (;;) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        long left_ns = (deadline.tv_sec - now.tv_sec) * 1000000000L + (deadline.tv_nsec - now.tv_nsec);
        if (left_ns <= 0) {
            return 0;
        }
        timespec wait{left_ns / 1000000000L, left_ns % 1000000000L};
        int signal = sigtimedwait(&signals, nullptr, &wait);
        if (signal > 0) {
            return signal;
        }
        if (errno != EINTR && errno != EAGAIN) {
            return 0;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    const Command* command = nullptr;
    bool count = false;
    const char* targetText = nullptr;
    long durationMs = 0;

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            PrintHelp();
            return 0;
        }
        if (arg == "--version") {
            std::printf("korvelctl %s\n", kVersion);
            return 0;
        }
        if (arg == "--for" || arg.rfind("--for=", 0) == 0) {
            const char* value = arg == "--for" ? (i + 1 < argc ? argv[++i] : nullptr) : argv[i] + 6;
            if (value == nullptr) {
                return UsageError("--for needs a duration in milliseconds", nullptr);
            }
            if (!ParseNumber(value, kMaxDurationMs, &durationMs) || durationMs < 1) {
                return UsageError("--for takes 1 to 3600000 milliseconds", value);
            }
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-' && arg != "-1") {
            return UsageError("unknown option", argv[i]);
        }
        if (command == nullptr && !count) {
            if (arg == "count") {
                count = true;
                continue;
            }
            for (const Command& c : kCommands) {
                if (arg == c.name) {
                    command = &c;
                }
            }
            if (command == nullptr) {
                return UsageError("unknown command", argv[i]);
            }
            continue;
        }
        if (targetText != nullptr || count) {
            return UsageError("too many arguments", argv[i]);
        }
        targetText = argv[i];
    }

    if (count) {
        if (durationMs != 0) {
            return UsageError("--for goes with a movement", nullptr);
        }
        std::printf("%d\n", LauncherCount());
        return 0;
    }
    if (command == nullptr) {
        return UsageError("no command given", nullptr);
    }
    if (durationMs != 0 && !command->moves) {
        return UsageError("--for goes with a movement, not with", command->name);
    }

    int target = 0;
    if (targetText != nullptr && std::strcmp(targetText, "all") == 0) {
        target = TARGET_ALL;
    } else if (targetText != nullptr) {
        long value = 0;
        if (!ParseNumber(targetText, MAX_LAUNCHERS - 1, &value)) {
            return UsageError("a target is a launcher position 0..127 or 'all'", targetText);
        }
        target = static_cast<int>(value);
    }

    const int attached = LauncherCount();
    if (attached == 0 || target >= attached) {
        if (target == TARGET_ALL || attached == 0) {
            std::fprintf(stderr, "korvelctl: no launcher attached\n");
        } else {
            std::fprintf(stderr, "korvelctl: no launcher %d: %d attached (0..%d)\n", target, attached,
                         attached - 1);
        }
        return 1;
    }

    if (durationMs == 0) {
        command->send(target);
        return 0;
    }

    // Take the signals before moving, so an early Ctrl-C still gets its stop.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    command->send(target);
    const int signal = WaitOrSignal(durationMs);
    BewegungSTOP(target);
    return signal != 0 ? 128 + signal : 0;
}
