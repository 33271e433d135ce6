/*
 * Runs korvelctl's park, aim and target commands, from the command line to the exit status.
 * RunTargetCommand makes a Command, whose Run parses the words and hands over to one method per
 * verb. Those that move turrets load the store, block the stop signals with SignalWait, find the
 * launchers, and only then send anything. Those that change the store go through Update, which
 * holds the lock across reading and saving. Messages go to stderr unless quiet is set, while
 * results and requested help go to stdout.
 */
#include "TargetCommands.h"

#include "AimSequence.h"
#include "SteeringSession.h"
#include "StopSignals.h"
#include "Target.h"
#include "TargetCommandLine.h"
#include "TargetStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace korvel::tools {

namespace {

// Serves a single run: the parsed line, the last error and the loaded store are kept as members,
// so the methods depend on Run having parsed first. The command methods return the exit status.
class Command {
public:
    explicit Command(bool quiet) : quiet_(quiet) {}

    int Run(int argc, char** argv)
    {
        if (!ParseTargetCommandLine(argc, argv, &line_, &error_)) {
            return Usage();
        }
        // Must come before the verb is looked at, because the parser leaves the verb empty when it
        // meets --help.
        if (line_.help) {
            PrintTargetUsage(stdout, "usage: ");
            PrintTargetHelp(stdout);
            return 0;
        }
        const std::string& verb = line_.verb;
        if (verb == "park") {
            return Park();
        }
        if (verb == "aim") {
            return AimAt();
        }
        if (verb == "target set") {
            return Set();
        }
        if (verb == "target list") {
            return List();
        }
        if (verb == "target remove") {
            return Remove();
        }
        // The parser lets through only the verbs listed in kShapes, so what is left here is
        // "target record".
        return Record();
    }

private:
    // Reports error_, so a caller sets that first. The status is the same when quiet suppresses
    // the text.
    int Usage()
    {
        if (!quiet_) {
            std::fprintf(stderr, "korvelctl: %s\n", error_.c_str());
            PrintTargetUsage(stderr, "usage: ");
            std::fprintf(stderr, "       korvelctl --help for every command\n");
        }
        return static_cast<int>(Outcome::BadCommandLine);
    }

    void Say(const std::string& message) const
    {
        if (!quiet_) {
            std::fprintf(stderr, "korvelctl: %s\n", message.c_str());
        }
    }

    // --- the store ------------------------------------------------------

    bool Locate()
    {
        path_ = DefaultTargetStorePath();
        // Empty only when neither variable gives a place and the user database has no home
        // directory either.
        if (path_.empty()) {
            Say("no place for the targets file: set HOME or XDG_CONFIG_HOME");
            return false;
        }
        return true;
    }

    // Fills store_ and path_. A file that does not exist is no failure: it loads as an empty
    // store.
    bool Load()
    {
        if (!Locate()) {
            return false;
        }
        std::string error;
        if (!LoadTargetStore(path_, &store_, &error)) {
            Say(error);
            return false;
        }
        return true;
    }

    bool Save()
    {
        std::string error;
        if (!SaveTargetStore(path_, store_, &error)) {
            Say(error);
            return false;
        }
        return true;
    }

    // Reads the store, lets edit change it and saves it, all under the
    // store's lock: scripts that set targets at once each keep the others'.
    template <typename Edit> int Update(Edit edit)
    {
        if (!Locate()) {
            return static_cast<int>(Outcome::BadCommandLine);
        }
        std::string error;
        // Taken before Load, not just before Save. Otherwise two runs could both read a file of
        // three targets, each add one, and the later save would leave four instead of five.
        const TargetStoreLock lock(path_, &error);
        if (!lock.Held()) {
            Say(error);
            return static_cast<int>(Outcome::BadCommandLine);
        }
        if (!Load()) {
            return static_cast<int>(Outcome::BadCommandLine);
        }
        // A nonzero status from edit becomes the exit status, and the file is left as it was.
        if (const int status = edit(); status != 0) {
            return status;
        }
        // The lock is let go when it leaves scope, after Save has returned.
        return Save() ? 0 : static_cast<int>(Outcome::BadCommandLine);
    }

    // The pointer leads into store_, so it holds only until store_ is loaded again or changed. It
    // is null, with the message already given, when the name is unknown.
    const AimTarget* Named(const std::string& name)
    {
        const AimTarget* target = store_.Find(name);
        if (target == nullptr) {
            Say("no target named '" + name + "' in " + path_ + " ('korvelctl target list' shows them)");
        }
        return target;
    }

    // --- launchers ------------------------------------------------------

    // The launchers of the TARGET operand (or the target's own launcher, or
    // launcher 0); -1 when they are found, else the exit status.
    int Launchers(const std::string* operand, const AimTarget* bound,
                  std::vector<AttachedLauncher>* launchers)
    {
        // An operand wins over the target's own launcher: "aim door 2" takes position 2 even if
        // door is bound to a port. BindingConflict then has its say in AimAt. The default "0" is
        // the first launcher in enumeration order.
        std::string text = "0";
        if (operand != nullptr) {
            text = *operand;
        } else if (bound != nullptr && !bound->launcher.empty()) {
            text = bound->launcher;
        }
        std::string why;
        const std::optional<Target> target = ParseTarget(text, &why);
        if (!target) {
            error_ = why + ": " + text;
            return Usage();
        }
        const Resolution resolution = Resolve(*target);
        if (resolution.outcome != Outcome::Ok) {
            // When the launcher came from the stored target, the user did not type the port, so
            // the message names the target that asked for it.
            Say(operand == nullptr && bound != nullptr && !bound->launcher.empty()
                    ? "target '" + bound->name + "' belongs to the launcher at port " + bound->launcher +
                          ", which is not attached"
                    : resolution.message);
            return static_cast<int>(resolution.outcome);
        }
        *launchers = resolution.launchers;
        // Zero would read as a successful exit status, hence -1; callers return whatever is 0 or
        // more.
        return -1;
    }

    // Called after a sequence has run. The signal goes into the status along with the outcome, so
    // an interrupted run can be told from a finished one.
    int Report(const SequenceResults& results, int signal) const
    {
        const Summary summary = Summarize(results);
        for (const std::string& message : summary.messages) {
            Say(message);
        }
        return ExitStatus(summary, signal);
    }

    // Null means the operand was not given, which Launchers takes as the cue for its defaults.
    // Counting starts after the verb, so in "target record door 1" operand 1 is "1".
    const std::string* Operand(std::size_t i) const
    {
        return line_.operands.size() > i ? &line_.operands[i] : nullptr;
    }

    // --- the commands ---------------------------------------------------

    int Park()
    {
        // Loaded before the signals are blocked and before any launcher is looked up, so a
        // malformed file ends the command with nothing sent.
        if (!Load()) {
            return static_cast<int>(Outcome::BadCommandLine);
        }
        SignalWait wait; // before anything moves, so an early signal still gets its stop
        std::vector<AttachedLauncher> launchers;
        if (int status = Launchers(Operand(0), nullptr, &launchers); status >= 0) {
            return status;
        }
        // The qualifier is needed: inside this class a plain Park would find the member, which
        // takes no arguments.
        const SequenceResults results = tools::Park(launchers, ParkMs(store_, line_.parkMs), wait);
        return Report(results, wait.Signal());
    }

    int AimAt()
    {
        if (!Load()) {
            return static_cast<int>(Outcome::BadCommandLine);
        }
        // The first operand exists, as the parser requires at least one for aim.
        const AimTarget* target = Named(line_.operands[0]);
        if (target == nullptr) {
            return static_cast<int>(Outcome::BadCommandLine);
        }
        SignalWait wait;
        std::vector<AttachedLauncher> launchers;
        if (int status = Launchers(Operand(1), target, &launchers); status >= 0) {
            return status;
        }
        // Checked before Aim is called, so a refused pairing of target and launchers moves
        // nothing.
        if (const std::string conflict = BindingConflict(*target, launchers); !conflict.empty()) {
            error_ = conflict;
            return Usage();
        }
        const SequenceResults results =
            Aim(launchers, ParkMs(store_, line_.parkMs), *target, line_.fire, wait);
        return Report(results, wait.Signal());
    }

    int Set()
    {
        AimTarget target;
        target.name = line_.operands[0];
        // Checked before Update, so a bad number neither takes the lock nor touches the file. Zero
        // is allowed: it leaves that axis at its park stop.
        if (!ParseMilliseconds(line_.operands[1], kMaxAimMs, &target.rightMs) ||
            !ParseMilliseconds(line_.operands[2], kMaxAimMs, &target.upMs)) {
            error_ = "RIGHT_MS and UP_MS take 0 to 3600000 milliseconds: " + line_.operands[1] + " " +
                     line_.operands[2];
            return Usage();
        }
        // Put replaces the whole entry, so setting a name again without --launcher drops the port
        // it was bound to.
        target.launcher = line_.launcher;
        return Update([&] {
            store_.Put(target);
            return 0;
        });
    }

    int List()
    {
        if (!Load()) {
            return static_cast<int>(Outcome::BadCommandLine);
        }
        if (line_.json) {
            QJsonArray array;
            for (const AimTarget& target : store_.targets) {
                QJsonObject object;
                object["name"] = QString::fromStdString(target.name);
                // The cast picks one QJsonValue constructor; a plain long would convert equally
                // well to several and not compile.
                object["right_ms"] = static_cast<qint64>(target.rightMs);
                object["up_ms"] = static_cast<qint64>(target.upMs);
                // A target bound to no launcher gets null rather than an empty string, so the key
                // is present in each object.
                object["launcher"] =
                    target.launcher.empty() ? QJsonValue() : QString::fromStdString(target.launcher);
                array.append(object);
            }
            std::fputs(QJsonDocument(array).toJson(QJsonDocument::Compact).constData(), stdout);
            std::fputs("\n", stdout);
            return 0;
        }
        for (const AimTarget& target : store_.targets) {
            // The joined "launcher" string is a temporary that lives until the end of this
            // statement, long enough for printf to read it.
            std::printf("%-16s right %6ld ms  up %6ld ms  %s\n", target.name.c_str(), target.rightMs,
                        target.upMs,
                        target.launcher.empty() ? "any launcher" : ("launcher " + target.launcher).c_str());
        }
        return 0;
    }

    int Remove()
    {
        return Update([&] {
            // Looks in the store that Update has just read under the lock, so a target removed by
            // another run meanwhile is reported as unknown.
            if (Named(line_.operands[0]) == nullptr) {
                return static_cast<int>(Outcome::BadCommandLine);
            }
            store_.Remove(line_.operands[0]);
            return 0;
        });
    }

    int Record()
    {
        const std::string name = line_.operands[0];
        // Tested first, so a run from a script or a pipe stops before anything is read or moved.
        if (isatty(STDIN_FILENO) == 0) {
            Say("target record steers with the arrow keys: it needs a terminal on its input");
            return static_cast<int>(Outcome::BadCommandLine);
        }
        if (!Load()) {
            return static_cast<int>(Outcome::BadCommandLine);
        }
        // A recording that could not be kept would only have moved the turret.
        if (std::string error; !CheckTargetStoreWritable(path_, &error)) {
            Say(error + "; nothing recorded");
            return static_cast<int>(Outcome::BadCommandLine);
        }
        // Points into store_, which Update loads again at the end. It may be used only before
        // that, as it is below.
        const AimTarget* existing = store_.Find(name);
        SignalWait wait;
        std::vector<AttachedLauncher> launchers;
        if (int status = Launchers(Operand(1), existing, &launchers); status >= 0) {
            return status;
        }
        AimTarget recorded;
        recorded.name = name;
        // Times taken on one turret belong to it when it was named; a new
        // recording on the target's own launcher keeps that.
        if (Operand(1) != nullptr && launchers.size() == 1 && *Operand(1) != "all") {
            // With "0" given and that launcher at port 1-2, the target is bound to "1-2", which
            // outlasts a change in enumeration order. "all" binds nothing, even with one launcher
            // attached, and so also clears a binding the name had before.
            recorded.launcher = launchers[0].portPath;
        } else if (Operand(1) == nullptr && existing != nullptr) {
            recorded.launcher = existing->launcher;
        }

        const long parkMs = ParkMs(store_, line_.parkMs);
        Say("parking (" + std::to_string(parkMs) + " ms)...");
        const SequenceResults parked = tools::Park(launchers, parkMs, wait);
        // The recorded times count from the park position, so steering starts only after a park
        // that ended with status 0.
        if (int status = Report(parked, wait.Signal()); status != 0) {
            return status;
        }

        // Sends one steering state to each launcher found above and reports what went wrong. A
        // Steer that is none of the four directions sets none of these flags. The outcome is
        // returned as a number, 0 telling the steering that the send worked.
        auto send = [&](Steer steer) {
            LauncherFlags flags;
            flags.left = steer == Steer::Left;
            flags.right = steer == Steer::Right;
            flags.up = steer == Steer::Up;
            flags.down = steer == Steer::Down;
            SequenceResults step;
            step.steps.push_back(SendOnce(launchers, flags));
            const Summary summary = Summarize(step);
            for (const std::string& message : summary.messages) {
                Say(message);
            }
            return static_cast<int>(summary.outcome);
        };
        // Gets the suspending signals too: they are blocked by now, and no SignalWait is waiting
        // while the keys are read.
        const SteeringOutcome steered = SteerFromTerminal(STDIN_FILENO, STDERR_FILENO, wait.Signals(), send);
        if (steered.failure != 0) {
            return steered.failure;
        }
        // The shell's convention for a death by signal: SIGINT, number 2, gives 130. A terminal
        // that hung up without a signal counts as SIGHUP and gives 129.
        if (steered.signal != 0 || steered.hangup) {
            return 128 + (steered.signal != 0 ? steered.signal : SIGHUP);
        }
        if (!steered.save) {
            Say("left without saving '" + name + "'");
            return 0;
        }
        recorded.rightMs = steered.rightMs;
        recorded.upMs = steered.upMs;
        // Saved into the file as it is now, should it have changed meanwhile.
        const int saved = Update([&] {
            store_.Put(recorded);
            return 0;
        });
        // Update has already said why. The times are repeated so that the recording is not lost
        // and can be entered by hand.
        if (saved != 0) {
            Say("not saved: right " + std::to_string(recorded.rightMs) + " ms, up " +
                std::to_string(recorded.upMs) + " ms ('korvelctl target set' takes them)");
            return static_cast<int>(Outcome::BadCommandLine);
        }
        // The result itself goes to stdout and is printed even when quiet is set.
        std::printf("%s: right %ld ms, up %ld ms\n", name.c_str(), recorded.rightMs, recorded.upMs);
        return 0;
    }

    bool quiet_;
    TargetCommandLine line_;
    std::string error_;
    std::string path_;
    TargetStore store_;
};

} // namespace

// Compares the first command word only; "target" alone is accepted here and refused later by the
// parser.
bool IsTargetCommand(std::string_view word)
{
    return word == "park" || word == "aim" || word == "target";
}

// argv is passed on whole, as the parser skips its first entry. --quiet may still be in it, but
// only the quiet argument has an effect here.
int RunTargetCommand(int argc, char** argv, bool quiet)
{
    return Command(quiet).Run(argc, argv);
}

// Only the first line takes lead; the others carry a fixed indent as wide as "usage: ".
void PrintTargetUsage(FILE* out, const char* lead)
{
    std::fprintf(
        out,
        "%skorvelctl park [TARGET] [--park-ms MS]\n"
        "       korvelctl aim NAME [TARGET] [--fire] [--park-ms MS]\n"
        "       korvelctl target set NAME RIGHT_MS UP_MS [--launcher PORT]\n"
        "       korvelctl target list [--json] | remove NAME | record NAME [TARGET] [--park-ms MS]\n",
        lead);
}

// The text is a printf format whose one conversion takes kDefaultParkMs, so a literal percent sign
// added here must be doubled.
void PrintTargetHelp(FILE* out)
{
    std::fprintf(out,
                 "\n"
                 "Aiming by time from the park position (both end stops, left and down):\n"
                 "  park         left and down together for the park time, then stop\n"
                 "  aim NAME     park, then right and up for the target's times, stop;\n"
                 "               --fire fires once there\n"
                 "  --park-ms MS how long a park runs (1..3600000); else the targets file's\n"
                 "               park-ms, else %ld (a full sweep of both axes, with margin)\n"
                 "  target set NAME RIGHT_MS UP_MS [--launcher PORT]\n"
                 "               store a target; with --launcher it belongs to the launcher at\n"
                 "               that port path, and aim uses that launcher\n"
                 "  target list  the stored targets (--json for scripts)\n"
                 "  target remove NAME\n"
                 "  target record NAME [TARGET]\n"
                 "               park, then steer with the arrow keys in this terminal and save\n"
                 "               where the turret ends: a key moves while its repeats keep\n"
                 "               coming and stops just after they end; a tap nudges; space\n"
                 "               stops, Enter saves, Esc leaves without saving\n"
                 "Names are letters, digits, '-' and '_'. Targets are kept in\n"
                 "$XDG_CONFIG_HOME/korvel/targets.conf (~/.config/korvel/targets.conf).\n"
                 "An unknown name or a malformed or unwritable targets file: exit 2, nothing sent.\n"
                 "A target whose launcher is not attached: exit 1, nothing moves.\n",
                 kDefaultParkMs);
}

} // namespace korvel::tools
