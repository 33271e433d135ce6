// korvelctl target record driven through a pseudo-terminal, as a person
// holding the arrow keys would: the times saved, the turret stopped and the
// terminal restored however it ends.
#include "AttachedLaunchers.h"
#include "TargetStore.h"
#include "TurretRun.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kRight = "\x1b[C";
constexpr const char* kLeft = "\x1b[D";
constexpr const char* kUp = "\x1b[A";
constexpr auto kRepeat = 30ms; // a terminal's key repeat, about 33 a second

// korvelctl on the slave side of a pseudo-terminal; everything it writes is
// collected so it never blocks on a full terminal.
class Terminal {
public:
    explicit Terminal(std::vector<std::string> args)
    {
        args.insert(args.begin(), KORVELCTL);
        std::vector<char*> argv = test::Argv(args);
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            execv(argv[0], argv.data());
            _exit(127);
        }
        reader_ = std::thread([this] {
            char buf[512];
            while (!stop_) {
                pollfd fd{master_, POLLIN, 0};
                if (poll(&fd, 1, 20) <= 0) {
                    continue;
                }
                const ssize_t n = read(master_, buf, sizeof buf);
                if (n <= 0) {
                    break; // the slave side is closed
                }
                std::lock_guard<std::mutex> lock(mutex_);
                output_.append(buf, static_cast<std::size_t>(n));
            }
        });
    }
    ~Terminal()
    {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            Wait();
        }
        Hangup();
    }

    bool WaitFor(const std::string& text)
    {
        for (auto until = Clock::now() + 30s; Clock::now() < until; std::this_thread::sleep_for(5ms)) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (output_.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    std::string Output()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return output_;
    }

    void Type(const std::string& bytes)
    {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }

    // Holds a key for `length` as a terminal repeats it; returns how long it was held:
    // up to when the next repeat would have come.
    Clock::duration Hold(const char* key, Clock::duration length)
    {
        const Clock::time_point start = Clock::now();
        Clock::time_point at = start;
        for (; at < start + length; at += kRepeat) {
            std::this_thread::sleep_until(at);
            Type(key);
        }
        std::this_thread::sleep_until(at);
        return at - start;
    }

    int Wait()
    {
        int status = 0;
        waitpid(pid_, &status, 0);
        return status_ = test::StatusOf(status);
    }
    pid_t Pid() const { return pid_; }
    termios Settings() const
    {
        termios t{};
        tcgetattr(master_, &t);
        return t;
    }
    // The last close of the master side: the terminal is gone, as when its window closes.
    void Hangup()
    {
        stop_ = true;
        if (reader_.joinable()) {
            reader_.join();
        }
        if (master_ >= 0) {
            close(master_);
            master_ = -1;
        }
    }

private:
    int master_ = -1;
    pid_t pid_ = -1;
    int status_ = -1;
    std::atomic<bool> stop_{false};
    std::thread reader_;
    std::mutex mutex_;
    std::string output_;
};

long Ms(Clock::duration d)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

class Recording : public ::testing::Test {
protected:
    void SetUp() override
    {
        node = usb.AddLaunchers(1)[0];
        char pattern[] = "/tmp/korvel-record-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        config = pattern;
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        usb.ClearOperations();
    }
    void TearDown() override { std::filesystem::remove_all(config); }

    korvel::tools::TargetStore Store() const
    {
        korvel::tools::TargetStore store;
        std::string error;
        EXPECT_TRUE(korvel::tools::LoadTargetStore(korvel::tools::DefaultTargetStorePath(), &store, &error))
            << error;
        return store;
    }

    sim::VirtualUsb usb;
    std::string node;
    std::string config;
};

TEST_F(Recording, SavesTheTimesTheKeysWereHeldAndAimGoesBackThere)
{
    Terminal terminal(
        {"target", "record", "door", "--park-ms", "2500"}); // from straight ahead into both stops
    ASSERT_TRUE(terminal.WaitFor("Steer with the arrow keys")) << terminal.Output();
    const long right = Ms(terminal.Hold(kRight, 600ms));
    std::this_thread::sleep_for(300ms);
    const long up = Ms(terminal.Hold(kUp, 400ms));
    std::this_thread::sleep_for(300ms);
    const long back = Ms(terminal.Hold(kLeft, 150ms)); // takes some of the turn back
    std::this_thread::sleep_for(300ms);
    terminal.Type("\r");
    ASSERT_EQ(terminal.Wait(), 0) << terminal.Output();
    EXPECT_TRUE(terminal.WaitFor("door: right")) << terminal.Output();
    if (test::kSanitized) {
        // Instrumented, korvelctl reads the keys so late that a held key's repeat
        // can pass for its release (seen once: left held 150 ms came as two
        // presses). The recording ran clean; its times are checked without the sanitizers.
        GTEST_SKIP() << "key timing is checked in the build without sanitizers";
    }

    const korvel::tools::TargetStore store = Store();
    const korvel::tools::AimTarget* door = store.Find("door");
    ASSERT_NE(door, nullptr);
    EXPECT_NEAR(door->rightMs, right - back, 50);
    EXPECT_NEAR(door->upMs, up, 50);
    EXPECT_EQ(door->launcher, "") << "recorded on the default launcher, bound to none";

    const auto recorded = test::CommandReports(usb, node);
    EXPECT_EQ(test::Words(recorded),
              (std::vector<std::string>{"left+down", "stop", "right", "stop", "up", "stop", "left", "stop"}));
    const sim::TurretState there = test::TurretAfter(recorded);
    ASSERT_EQ(test::Korvelctl({"aim", "door", "--park-ms", "2500"}).status, 0);
    const sim::TurretState again = test::TurretAfter(test::CommandReports(usb, node));
    EXPECT_NEAR(again.panDegrees, there.panDegrees, 2.0);
    EXPECT_NEAR(again.tiltDegrees, there.tiltDegrees, 2.0);
}

TEST_F(Recording, ARecordingOnANamedLauncherBelongsToIt)
{
    const std::string port = korvel::ListLaunchers().at(0).portPath;
    Terminal terminal({"target", "record", "desk", port, "--park-ms", "100"});
    ASSERT_TRUE(terminal.WaitFor("Steer with the arrow keys")) << terminal.Output();
    terminal.Hold(kUp, 100ms);
    terminal.Type(" \r");
    ASSERT_EQ(terminal.Wait(), 0) << terminal.Output();
    ASSERT_NE(Store().Find("desk"), nullptr);
    EXPECT_EQ(Store().Find("desk")->launcher, port);
}

// A targets file in a folder nobody may write in (linked into /proc, which
// refuses even root; a read-only folder for anyone else) reads as empty:
// the recording is refused before the park, not after the steering.
TEST_F(Recording, ATargetsFileThatCannotBeSavedIsRefusedBeforeAnythingMoves)
{
    std::vector<std::pair<std::string, std::function<void()>>> folders = {
        {"/proc",
         [&] {
             std::filesystem::create_symlink("/proc/korvel-targets.conf", config + "/korvel/targets.conf");
         }},
    };
    if (geteuid() != 0) {
        folders.push_back({config + "/korvel", [&] { chmod((config + "/korvel").c_str(), 0555); }});
    }
    for (const auto& [folder, make] : folders) {
        std::filesystem::remove_all(config + "/korvel");
        std::filesystem::create_directories(config + "/korvel");
        make();
        usb.ClearOperations();
        Terminal terminal({"target", "record", "door", "--park-ms", "100"});
        EXPECT_EQ(terminal.Wait(), 2) << folder << terminal.Output();
        EXPECT_TRUE(terminal.WaitFor("cannot write in " + folder)) << terminal.Output();
        EXPECT_EQ(terminal.Output().find("parking"), std::string::npos) << terminal.Output();
        EXPECT_TRUE(sim::CommandCycles(usb.Operations(node)).empty())
            << folder << ": the launcher got a command";
        chmod((config + "/korvel").c_str(), 0755);
    }
}

TEST_F(Recording, HoweverItEndsTheTurretStopsTheTerminalIsRestoredAndNothingIsSaved)
{
    struct Ending {
        const char* name;
        std::function<void(Terminal&)> end;
        int status;
    };
    const Ending endings[] = {
        {"Esc", [](Terminal& t) { t.Type("\x1b"); }, 0},
        {"Ctrl-C", [](Terminal& t) { t.Type("\x03"); }, 128 + SIGINT},
        {"SIGTERM", [](Terminal& t) { kill(t.Pid(), SIGTERM); }, 128 + SIGTERM},
        {"SIGUSR1", [](Terminal& t) { kill(t.Pid(), SIGUSR1); }, 128 + SIGUSR1},
        // It cannot hold a steering and take it up again: it ends as on Ctrl-C.
        {"SIGTSTP", [](Terminal& t) { kill(t.Pid(), SIGTSTP); }, 128 + SIGTSTP},
        {"hangup", [](Terminal& t) { t.Hangup(); }, 128 + SIGHUP},
    };
    ASSERT_EQ(test::Korvelctl({"target", "set", "door", "111", "222"}).status, 0);
    for (const Ending& ending : endings) {
        usb.ClearOperations();
        Terminal terminal({"target", "record", "door", "--park-ms", "100"});
        const termios before = terminal.Settings();
        ASSERT_TRUE(terminal.WaitFor("Steer with the arrow keys")) << ending.name << terminal.Output();
        terminal.Hold(kRight, 200ms);
        terminal.Type(kRight); // still held
        ending.end(terminal);
        EXPECT_EQ(terminal.Wait(), ending.status) << ending.name << terminal.Output();

        const std::vector<std::string> words = test::Words(test::CommandReports(usb, node));
        ASSERT_GE(words.size(), 3u) << ending.name;
        EXPECT_EQ(words[2], "right") << ending.name;
        EXPECT_EQ(words.back(), "stop") << ending.name;
        EXPECT_EQ(Store().Find("door")->rightMs, 111) << ending.name;
        if (std::string(ending.name) != "hangup") {
            const termios after = terminal.Settings();
            EXPECT_EQ(after.c_lflag & (ECHO | ICANON | ISIG), before.c_lflag & (ECHO | ICANON | ISIG))
                << ending.name;
            EXPECT_EQ(after.c_cc[VSUSP], before.c_cc[VSUSP]) << ending.name;
        }
    }
}

} // namespace
