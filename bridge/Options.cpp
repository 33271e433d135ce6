/*
 * Turns the daemon's arguments into an Options, and prints its usage and help. ParseOptions walks
 * the arguments once, checking numbers, names and the broker address as it meets them, and then
 * checks what only the whole command line can show, such as options that need each other. The
 * small checkers above it take text and answer yes or no. Parsing prints nothing and opens no
 * file: an error goes back to the caller as text.
 */
#include "Options.h"

#include "Payload.h"

#include <cstdio>

namespace bridge {

namespace {

// Whole decimal numbers only: no sign, no spaces, no trailing text.
bool ParseNumber(const std::string& text, long min, long max, long* value)
{
    // Nine digits at most keep stol in range even where long has 32 bits: 999999999 is below
    // 2147483647. Leading zeros pass, so 007 is 7.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    *value = std::stol(text);
    return *value >= min && *value <= max;
}

// Splits off a port when there is one, then strips the brackets. "[::1]:1883" gives port 1883 and
// host "::1"; a bare "::1" has two colons and no bracket, so all of it is the host; "host:" fails
// on its empty port.
bool ParseBroker(const std::string& text, Options* options)
{
    std::string host = text;
    std::size_t colon = text.rfind(':');
    // "[::1]:1883" or "host:1883"; a bare IPv6 address has more than one colon.
    if (colon != std::string::npos &&
        (text.find(':') == colon || (text.front() == '[' && text[colon - 1] == ']'))) {
        long port = 0;
        if (!ParseNumber(text.substr(colon + 1), 1, 65535, &port)) {
            return false;
        }
        options->port = static_cast<int>(port);
        host = text.substr(0, colon);
    }
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    // Brackets still here were unpaired or empty, as in "[::1" or "[]"; the slash catches a URL
    // given for a host.
    if (host.empty() || host.find_first_of(" /[]") != std::string::npos) {
        return false;
    }
    options->host = host;
    return true;
}

// Checks the text between slashes piece by piece: "a/b" passes as "a" and "b", while "a/", "/a"
// and "a//b" each hold an empty piece and fail.
bool IsPrefix(const std::string& prefix)
{
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = prefix.find('/', start);
        if (!IsTopicLevel(prefix.substr(start, slash == std::string::npos ? slash : slash - start))) {
            return false;
        }
        if (slash == std::string::npos) {
            return true;
        }
        start = slash + 1;
    }
}

} // namespace

bool IsMachineId(const std::string& id)
{
    return !id.empty() && id.size() <= 64 &&
           id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_") ==
               std::string::npos;
}

bool IsTopicLevel(const std::string& level)
{
    // The length of 4 keeps the NUL in the set; without it the string would end at '#'.
    return !level.empty() && level.find_first_of(std::string("/+#\0", 4)) == std::string::npos;
}

// Goes left to right and ends at the first error, --help or --version, so what stands after it is
// not looked at. args holds the options alone: a program name among them would be refused as
// unknown. Of a repeated --node the last one counts.
ParsedOptions ParseOptions(const std::vector<std::string>& args, const std::string& hostName)
{
    ParsedOptions parsed;
    Options& o = parsed.options;
    o.node = hostName;
    auto fail = [&parsed](std::string error) {
        parsed.outcome = ParsedOptions::Outcome::Error;
        parsed.error = std::move(error);
        return parsed;
    };
    bool nodeGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::string value;
        bool inlineValue = false;
        // Only the first '=' splits: "--node=a=b" gives the node "a=b". inlineValue tells an empty
        // value, as in "--node=", from none, so that the next argument is not taken in its place.
        if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
            value = arg.substr(arg.find('=') + 1);
            arg = arg.substr(0, arg.find('='));
            inlineValue = true;
        }
        if (arg == "--help" || arg == "-h") {
            parsed.outcome = ParsedOptions::Outcome::Help;
            return parsed;
        }
        if (arg == "--version") {
            parsed.outcome = ParsedOptions::Outcome::Version;
            return parsed;
        }
        if (arg == "--no-discovery") {
            if (inlineValue) {
                return fail("--no-discovery takes no value");
            }
            o.discovery = false;
            continue;
        }
        // Has to come before the unknown-option error, which repeats the whole argument and would
        // print the password of "--password=...".
        if (arg == "--password" || arg == "-P") {
            return fail("passwords go in a file: --password-file FILE");
        }
        // A new option that takes a value goes in this table and in the chain below; in the table
        // alone, its value would be read and dropped.
        static const char* const kWithValue[] = {
            "--broker", "--node", "--prefix",   "--username", "--password-file", "--cafile",
            "--cert",   "--key",  "--max-move", "--poll",     "--keepalive",     "--machine-id"};
        bool known = false;
        for (const char* name : kWithValue) {
            known = known || arg == name;
        }
        if (!known) {
            return fail("unknown option: " + args[i]);
        }
        if (!inlineValue) {
            if (i + 1 >= args.size()) {
                return fail(arg + " needs a value");
            }
            value = args[++i];
        }
        if (arg == "--broker") {
            if (!ParseBroker(value, &o)) {
                return fail("--broker takes HOST or HOST:PORT (port 1..65535): " + value);
            }
        } else if (arg == "--node") {
            if (!IsTopicLevel(value)) {
                return fail("--node must be one topic level: not empty, no '/', '+' or '#': " + value);
            }
            o.node = value;
            nodeGiven = true;
        } else if (arg == "--prefix") {
            if (!IsPrefix(value)) {
                return fail("--prefix must be topic levels without '+' or '#', no empty level: " + value);
            }
            o.prefix = value;
        } else if (arg == "--username") {
            if (value.empty()) {
                return fail("--username must not be empty");
            }
            o.username = value;
        } else if (arg == "--password-file") {
            o.passwordFile = value;
        } else if (arg == "--cafile") {
            o.cafile = value;
        } else if (arg == "--cert") {
            o.cert = value;
        } else if (arg == "--key") {
            o.key = value;
        } else if (arg == "--max-move") {
            // The bound is kMaxForMs, the same as for for_ms in a payload, but the message spells
            // the number out: change both together.
            if (!ParseNumber(value, 1, kMaxForMs, &o.maxMoveMs)) {
                return fail("--max-move takes 1 to 3600000 milliseconds: " + value);
            }
        } else if (arg == "--keepalive") {
            long seconds = 0;
            if (!ParseNumber(value, 5, 3600, &seconds)) {
                return fail("--keepalive takes 5 to 3600 seconds: " + value);
            }
            o.keepaliveSeconds = static_cast<int>(seconds);
        } else if (arg == "--machine-id") {
            if (!IsMachineId(value)) {
                return fail("--machine-id takes 1 to 64 letters, digits, '-' or '_': " + value);
            }
            o.machineId = value;
        } else if (arg == "--poll") {
            if (!ParseNumber(value, 100, 600000, &o.pollMs)) {
                return fail("--poll takes 100 to 600000 milliseconds: " + value);
            }
        }
    }
    // From here on the checks need the whole command line, as options may come in any order.
    // ParseBroker lets no empty host through, so an empty one means that --broker was not given.
    if (o.host.empty()) {
        return fail("--broker HOST[:PORT] is required");
    }
    // The host name is checked only when it is used: one that makes no topic level does not matter
    // beside --node.
    if (!nodeGiven && !IsTopicLevel(o.node)) {
        return fail("the host name is no valid node name; give one with --node NAME");
    }
    if (!o.passwordFile.empty() && o.username.empty()) {
        return fail("--password-file goes with --username");
    }
    if ((!o.cert.empty() || !o.key.empty()) && o.cafile.empty()) {
        return fail("--cert and --key go with --cafile");
    }
    // A cert with a cafile but no key passes the check above and fails here.
    if (o.cert.empty() != o.key.empty()) {
        return fail("--cert and --key go together");
    }
    return parsed;
}

void PrintUsage(std::FILE* out)
{
    std::fprintf(out,
                 "usage: korvel-mqtt --broker HOST[:PORT] [--node NAME] [--prefix korvel]\n"
                 "                   [--username U --password-file FILE] [--cafile F [--cert F --key F]]\n"
                 "                   [--no-discovery] [--max-move MS] [--poll MS] [--keepalive S]\n"
                 "                   [--machine-id ID]\n"
                 "       korvel-mqtt --help | --version\n");
}

// The defaults in this text (10000, 2000 and 5, ports 1883 and 8883) are written by hand and must
// follow those in Options.
void PrintHelp()
{
    PrintUsage(stdout);
    std::printf("\n"
                "Makes the USB launchers of this machine reachable through an MQTT broker.\n"
                "\n"
                "  --broker HOST[:PORT]  the broker (port 1883, or 8883 with --cafile)\n"
                "  --node NAME           this machine's topic level (default: the host name)\n"
                "  --prefix P            first topic levels (default korvel)\n"
                "  --username U          log in as U; the password is the first line of\n"
                "  --password-file FILE  FILE (never on the command line)\n"
                "  --cafile F            TLS, trusting the CA certificates in F;\n"
                "  --cert F --key F      with a client certificate and its key\n"
                "  --no-discovery        publish no Home Assistant discovery configs\n"
                "  --max-move MS         the longest move: one without for_ms, or with a longer\n"
                "                        one, stops after MS (default 10000)\n"
                "  --poll MS             look for launchers coming and going every MS (default 2000)\n"
                "  --keepalive S         a broker silent for S seconds is taken as gone: the\n"
                "                        turrets are stopped and it reconnects (default 5)\n"
                "  --machine-id ID       this machine (default: /etc/machine-id); a node is\n"
                "                        owned by one machine at a time\n"
                "\n"
                "Topics: P/NODE/status, P/NODE/launchers, P/NODE/ID/set and P/NODE/all/set\n"
                "(a command word or {\"command\": WORD, \"for_ms\": N, \"request\": TAG}),\n"
                "results on P/NODE/ID/result and P/NODE/all/result.\n"
                "\n"
                "Runs until SIGINT, SIGTERM or SIGHUP, stopping every turret it set moving.\n"
                "Exit status:\n"
                "  0  ended by a signal\n"
                "  1  could not start (TLS files refused by the library, no machine id)\n"
                "  2  usage error, a file named cannot be read, or the node is online from\n"
                "     another machine\n"
                "  3  replaced by a newer korvel-mqtt for the node on this machine\n");
}

} // namespace bridge
