// korvelctl: the launchers from the command line, for scripts.
//
// A target is resolved once, to devices; everything the command sends, a
// timed move's stop included, goes to exactly those devices.
#include "NamedCommands.h"
#include "Outcome.h"
#include "StopSignals.h"
#include "Target.h"
#include "TargetCommands.h"
#include "TargetStore.h"
#include "TimedMove.h"

#include "Discovery.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace korvel::tools;

constexpr const char* kVersion = "1.6.0";
// Beside the outcomes' statuses: only korvelctl prints for scripts to read.
constexpr int kOutputFailed = 6;

// Set by Run's first pass over the arguments and read by Say and UsageError. It silences stderr
// only: what count, list, --help and --version print on stdout still comes out.
bool quiet = false;

// Goes to stdout when help was asked for and to stderr after a malformed command line, so a script
// reading stdout never takes usage text for a result.
void PrintUsage(FILE* out)
{
    std::fprintf(out, "usage: korvelctl count\n"
                      "       korvelctl list [--json]\n"
                      "       korvelctl COMMAND [TARGET] [--for MS] [--quiet]\n");
    PrintTargetUsage(out);
    std::fprintf(out, "       korvelctl --help | --version\n");
}

// The text is one printf format, and its only conversion is the %ld in the --for lines, filled
// with kMaxAimMs (3600000). A literal percent sign added here has to be written twice.
void PrintHelp()
{
    PrintUsage(stdout);
    std::printf("\n"
                "Steers the USB launchers attached to this machine.\n"
                "\n"
                "  count        print the number of attached launchers, also those it may not\n"
                "               use (list's access column tells)\n"
                "  list         one line per launcher: index, port path, bus/address, access\n"
                "               (ok, no permission, busy, kernel driver NAME); --json for scripts\n"
                "  COMMAND      left right up down left-up right-up left-down right-down stop fire\n"
                "  TARGET       a launcher's position 0..127 (default 0), 'all', its port path\n"
                "               (1-2) or BUS/ADDR (001/003)\n"
                "  --for MS     move for MS milliseconds (1..%ld), then stop the same launchers;\n"
                "               a signal that would end korvelctl (Ctrl-C, SIGTERM, SIGHUP,\n"
                "               SIGPIPE, SIGUSR1, ...) stops them at once (one ignored from the\n"
                "               start, as SIGHUP under nohup, stays ignored); Ctrl-Z stops them\n"
                "               until fg, then the move goes on for what was left of it.\n"
                "               SIGKILL cannot be caught: it leaves the turrets moving.\n"
                "  --quiet      no messages on stderr; the exit status still tells\n"
                "\n"
                "A movement goes on until a stop. Exit status:\n"
                "  0  every targeted launcher got every transfer\n"
                "  1  no such launcher\n"
                "  2  malformed command line (nothing sent)\n"
                "  3  no permission (install the udev rule, see the README)\n"
                "  4  busy: another program holds the launcher (tried 3 times in 100 ms)\n"
                "  5  the command or its stop did not land (unplugged, or a transfer failed);\n"
                "     after a move, the turret may still be moving\n"
                "  6  the output could not be written (a full disk, a closed stdout)\n"
                "  128+N  stopped early by signal N, every stop landed\n",
                kMaxAimMs);
    PrintTargetHelp(stdout);
}

void Say(const std::string& message)
{
    if (!quiet) {
        std::fprintf(stderr, "korvelctl: %s\n", message.c_str());
    }
}

// Prints the message and usage unless quiet, and hands back the malformed-command status, so Run
// can report and leave in one return. detail is the offending word; null leaves out the colon and
// the word.
int UsageError(const std::string& message, const char* detail = nullptr)
{
    if (!quiet) {
        Say(detail != nullptr ? message + ": " + detail : message);
        PrintUsage(stderr);
    }
    return static_cast<int>(Outcome::BadCommandLine);
}

// With nothing attached this prints 0 and still exits 0; finding no launcher is an answer here,
// not a failure.
int Count()
{
    int count = 0;
    korvel::ForEachLauncher([&](struct usb_device*) {
        ++count;
        return true;
    });
    std::printf("%d\n", count);
    return 0;
}

// Positions past 127 reach nothing (the library's index rule): those
// launchers are named by port path or BUS/ADDR instead.
bool IndexUsable(const korvel::AttachedLauncher& launcher)
{
    return launcher.index >= 0 && launcher.index <= kMaxIndex;
}

int List(bool json)
{
    const std::vector<korvel::AttachedLauncher> launchers = korvel::ListLaunchers();
    if (json) {
        QJsonArray array;
        for (const korvel::AttachedLauncher& launcher : launchers) {
            QJsonObject object;
            // A default QJsonValue is JSON null, so a launcher at position 128 keeps its entry but
            // shows no index that could be passed back as a target. The text form prints "-" for
            // the same case.
            object["index"] = IndexUsable(launcher) ? QJsonValue(launcher.index) : QJsonValue();
            object["id"] =
                launcher.portPath.empty() ? QJsonValue() : QString::fromStdString(launcher.portPath);
            // "001" and "003", as lsusb, our targets and korvel-mqtt's list write them.
            const std::string busAddress = korvel::BusAddressText(launcher.id);
            // The text has the form "001/003": the first three characters are the bus, and
            // starting at 4 skips the slash, leaving "003". Both stay strings, so the leading
            // zeros survive.
            object["bus"] = QString::fromStdString(busAddress.substr(0, 3));
            object["address"] = QString::fromStdString(busAddress.substr(4));
            object["access"] = QString::fromStdString(AccessText(launcher));
            array.append(object);
        }
        // Compact JSON ends without a newline, so one is added after it. With no launchers the
        // output is an empty array, which still parses.
        std::fputs(QJsonDocument(array).toJson(QJsonDocument::Compact).constData(), stdout);
        std::fputs("\n", stdout);
        return 0;
    }
    for (const korvel::AttachedLauncher& launcher : launchers) {
        const std::string index = IndexUsable(launcher) ? std::to_string(launcher.index) : "-";
        // Missing values print as "-" so that splitting on spaces keeps the columns in place.
        // Access comes last because its text can itself hold spaces, as in "no permission".
        std::printf("%-3s %-12s %s  %s\n", index.c_str(),
                    launcher.portPath.empty() ? "-" : launcher.portPath.c_str(),
                    korvel::BusAddressText(launcher.id).c_str(), AccessText(launcher).c_str());
    }
    return 0;
}

int Report(const CommandResults& results, int signal)
{
    const Summary summary = Summarize(results);
    for (const std::string& message : summary.messages) {
        Say(message);
    }
    return ExitStatus(summary, signal);
}

// Reads all the arguments first, then checks how they combine, then resolves the target and sends.
// A usage error found here therefore returns before any launcher is touched.
int Run(int argc, char** argv)
{
    // A pass of its own, so that --quiet counts wherever it stands: in "korvelctl bogus --quiet"
    // the error is met before the option, yet nothing is printed.
    for (int i = 1; i < argc; ++i) {
        quiet = quiet || std::strcmp(argv[i], "--quiet") == 0;
    }

    const NamedCommand* command = nullptr;
    bool count = false;
    bool list = false;
    bool json = false;
    const char* targetText = nullptr;
    // 0 means --for was not given. That is unambiguous because the option itself refuses anything
    // below 1.
    long durationMs = 0;

    std::set<std::string> given; // an option twice is malformed: which one was meant?
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Cuts at the equals sign, so "--for 500 --for=600" is seen as the same option twice.
        // Without one, find gives npos and substr keeps the whole argument.
        const std::string option = arg.substr(0, arg.find('='));
        if ((option == "--for" || option == "--json") && !given.insert(option).second) {
            return UsageError("an option given twice", option.c_str());
        }
        // Acts as soon as it is reached: "--help bogus" prints the help, while "bogus --help"
        // fails on the unknown command first.
        if (arg == "--help" || arg == "-h") {
            PrintHelp();
            return 0;
        }
        if (arg == "--version") {
            std::printf("korvelctl %s\n", kVersion);
            return 0;
        }
        if (arg == "--quiet") {
            continue;
        }
        if (arg == "--json") {
            json = true;
            continue;
        }
        if (arg == "--for" || arg.rfind("--for=", 0) == 0) {
            // "--for 500" takes the next argument and moves i past it, so 500 is not read again as
            // a target. "--for=500" starts after the six characters of the prefix.
            const char* value = arg == "--for" ? (i + 1 < argc ? argv[++i] : nullptr) : argv[i] + 6;
            if (value == nullptr) {
                return UsageError("--for needs a duration in milliseconds");
            }
            if (!ParseMilliseconds(value, kMaxAimMs, &durationMs) || durationMs < 1) {
                return UsageError("--for takes 1 to 3600000 milliseconds", value);
            }
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-') {
            return UsageError("unknown option", argv[i]);
        }
        if (command == nullptr && !count && !list) {
            // Such a command gets the whole original command line, but options standing before it
            // have already been checked by this loop.
            if (IsTargetCommand(arg)) {
                return RunTargetCommand(argc, argv, quiet);
            }
            count = arg == "count";
            list = arg == "list";
            command = count || list ? nullptr : FindCommand(arg);
            if (command == nullptr && !count && !list) {
                return UsageError("unknown command", argv[i]);
            }
            continue;
        }
        if (targetText != nullptr || count || list) {
            return UsageError("too many arguments", argv[i]);
        }
        targetText = argv[i];
    }

    // Checked after the loop because options may come before the command, as in "--json list".
    if (json && !list) {
        return UsageError("--json goes with list");
    }
    if ((count || list) && durationMs != 0) {
        return UsageError("--for goes with a movement");
    }
    if (count) {
        return Count();
    }
    if (list) {
        return List(json);
    }
    if (command == nullptr) {
        return UsageError("no command given");
    }
    if (durationMs != 0 && !command->moves) {
        return UsageError("--for goes with a movement, not with", command->name);
    }
    std::string why;
    // No target means position 0, parsed just like a typed "0".
    const std::optional<Target> target = ParseTarget(targetText != nullptr ? targetText : "0", &why);
    if (!target) {
        return UsageError(why, targetText);
    }

    // One cycle per launcher and no stop afterwards: a movement started this way goes on until a
    // later command stops it.
    if (durationMs == 0) {
        const Resolution resolution = Resolve(*target);
        if (resolution.outcome != Outcome::Ok) {
            Say(resolution.message);
            return static_cast<int>(resolution.outcome);
        }
        return Report(SendOnce(resolution.launchers, command->flags), 0);
    }

    // Take the signals before anything moves, so an early one still gets its stop.
    SignalWait wait;
    const Resolution resolution = Resolve(*target);
    if (resolution.outcome != Outcome::Ok) {
        Say(resolution.message);
        return static_cast<int>(resolution.outcome);
    }
    const CommandResults results =
        MoveFor(resolution.launchers, command->flags, std::chrono::milliseconds(durationMs), wait);
    return Report(results, wait.Signal());
}

} // namespace

int main(int argc, char** argv)
{
    // Run returns its status instead of exiting, so the output check below covers each of its
    // paths.
    const int status = Run(argc, argv);
    // A script reads what we print: output that did not get written (a full
    // disk, a closed descriptor) is a failure, not a silent success.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        // Saved first, since building and printing the message may change errno.
        const int error = errno;
        Say(std::string("cannot write the output: ") + std::strerror(error));
        // An earlier failure keeps its own status; 6 replaces only a success.
        return status == 0 ? kOutputFailed : status;
    }
    return status;
}
