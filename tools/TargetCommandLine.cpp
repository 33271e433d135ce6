/*
 * Reads the words of a park, aim or target command into a TargetCommandLine and refuses those that
 * do not fit together. ParseTargetCommandLine goes through argv once, storing options as they come
 * and collecting the other words. It then splits those words into verb and operands, and
 * CheckShape holds the result against the command's row in kShapes. Values of options are checked
 * during the pass, while operands get only a count and a name check here.
 */
#include "TargetCommandLine.h"

#include "TargetStore.h"

#include <set>

namespace korvel::tools {

namespace {

// The operands and options that go with each command.
struct Shape {
    const char* verb;
    std::size_t least, most; // operands
    bool parkMs, fire, launcher, json;
    int name; // which operand is a target name, -1 for none
};

// A new command needs a row here and a branch in Command::Run, which takes any verb it does not
// test for as "target record".
constexpr Shape kShapes[] = {
    {"park", 0, 1, true, false, false, false, -1},
    {"aim", 1, 2, true, true, false, false, 0},
    {"target set", 3, 3, false, false, true, false, 0},
    {"target list", 0, 0, false, false, false, true, -1},
    {"target remove", 1, 1, false, false, false, false, 0},
    {"target record", 1, 2, true, false, false, false, 0},
};

bool CheckShape(const TargetCommandLine& line, std::string* error)
{
    for (const Shape& shape : kShapes) {
        if (line.verb != shape.verb) {
            continue;
        }
        const std::size_t count = line.operands.size();
        if (count < shape.least || count > shape.most) {
            *error = count < shape.least ? line.verb + ": too few arguments"
                                         : "too many arguments: " + line.operands.back();
            return false;
        }
        const struct {
            bool given, allowed;
            const char* name;
        } options[] = {{line.parkMs.has_value(), shape.parkMs, "--park-ms"},
                       {line.fire, shape.fire, "--fire"},
                       {!line.launcher.empty(), shape.launcher, "--launcher"},
                       {line.json, shape.json, "--json"}};
        for (const auto& option : options) {
            if (option.given && !option.allowed) {
                *error = std::string(option.name) + " does not go with " + line.verb;
                return false;
            }
        }
        // The operand count was checked above, so this index is in bounds as long as a row's name
        // lies below its least.
        if (shape.name >= 0 && !IsTargetName(line.operands[static_cast<std::size_t>(shape.name)])) {
            *error = "a target name is letters, digits, '-' and '_': " +
                     line.operands[static_cast<std::size_t>(shape.name)];
            return false;
        }
        return true;
    }
    *error =
        line.verb == "target" ? "target needs set, list, remove or record" : "unknown command: " + line.verb;
    return false;
}

} // namespace

bool ParseTargetCommandLine(int argc, char** argv, TargetCommandLine* line, std::string* error)
{
    std::vector<std::string> words;
    std::set<std::string> given; // an option twice is malformed: which one was meant?
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::string option = arg.substr(0, arg.find('='));
        // The part before '=' is compared, so "--park-ms 5 --park-ms=6" counts as twice. --help
        // and --quiet may be repeated, since that changes nothing.
        if (option.rfind("--", 0) == 0 && option != "--help" && option != "--quiet" &&
            !given.insert(option).second) {
            *error = "an option given twice: " + option;
            return false;
        }
        std::string value;
        // 1: the option with its value (as the next word or after '='), 0: not it, -1: no value.
        auto takes = [&](const std::string& name) {
            if (arg == name) {
                if (i + 1 >= argc) {
                    *error = name + " needs a value";
                    return -1;
                }
                // Moves the loop's own index, so the value is not read again as a word. In
                // "--park-ms --fire" the value is "--fire", which then fails as a number.
                value = argv[++i];
                return 1;
            }
            if (arg.rfind(name + "=", 0) == 0) {
                value = arg.substr(name.size() + 1);
                return 1;
            }
            return 0;
        };
        if (arg == "--quiet") {
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            line->help = true;
            // The verb and operands are not filled in yet, so a caller must look at help before
            // the verb.
            return true;
        }
        if (arg == "--fire" || arg == "--json") {
            (arg == "--fire" ? line->fire : line->json) = true;
            continue;
        }
        if (const int got = takes("--park-ms")) {
            long ms = 0;
            if (got < 0 || !ParseMilliseconds(value, kMaxAimMs, &ms) || ms < 1) {
                // When got is negative, takes has already written its own message.
                if (got > 0) {
                    *error = "--park-ms takes 1 to 3600000 milliseconds: " + value;
                }
                return false;
            }
            line->parkMs = ms;
            continue;
        }
        if (const int got = takes("--launcher")) {
            if (got < 0 || !IsPortPath(value)) {
                if (got > 0) {
                    *error = "--launcher takes a port path such as 1-2: " + value;
                }
                return false;
            }
            line->launcher = value;
            continue;
        }
        // A lone "-" passes as a word, but "-5" is refused, and so is "--fire=1", since --fire is
        // matched only without a value.
        if (arg.size() > 1 && arg[0] == '-') {
            *error = "unknown option: " + arg;
            return false;
        }
        words.push_back(arg);
    }
    if (words.empty()) {
        *error = "no command given";
        return false;
    }
    // Options are already out of words, so "target --json list" still gives "target list". A bare
    // "target" stays one word, and CheckShape answers it with the list of subcommands.
    std::size_t verbWords = words[0] == "target" && words.size() > 1 ? 2 : 1;
    line->verb = words[0] + (verbWords == 2 ? " " + words[1] : "");
    line->operands.assign(words.begin() + static_cast<std::ptrdiff_t>(verbWords), words.end());
    return CheckShape(*line, error);
}

} // namespace korvel::tools
