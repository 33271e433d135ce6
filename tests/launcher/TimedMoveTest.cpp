// Timed moves against virtual launchers in this process: every turret that
// moved gets its stop, on its own clock, and nothing else gets anything.
#include "TimedMove.h"
#include "LauncherState.h"
#include "Scenario.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using korvel::AttachedLauncher;
using korvel::tools::CancellableWait;
using korvel::tools::CommandResults;
using korvel::tools::MoveFor;
using korvel::tools::Outcome;
using namespace std::chrono_literals;

constexpr LauncherFlags kLeft{true, false, false, false, false};

struct Received {
    std::string what; // "left", "stop"
    double seconds;
    std::uint64_t sequence;
};

std::vector<Received> ReportsAt(const sim::VirtualUsb& usb, const std::string& node)
{
    std::vector<Received> reports;
    for (const sim::Operation& op : usb.Operations(node)) {
        if (sim::IsCommandReport(op)) {
            reports.push_back({sim::DescribeReport(op.control.data), op.seconds, op.sequence});
        }
    }
    return reports;
}

class TimedMove : public ::testing::Test {
protected:
    void Attach(int count)
    {
        usb.AddLaunchers(count);
        launchers = korvel::ListLaunchers();
        ASSERT_EQ(launchers.size(), static_cast<std::size_t>(count));
        usb.ClearOperations();
    }
    sim::VirtualUsb usb;
    std::vector<AttachedLauncher> launchers;
};

// Twenty moves take longer than 10 ms, so the first turrets' stops fall due
// while later turrets still wait for their move: each is stopped on time
// for its own move, not after the last move.
TEST_F(TimedMove, EachTurretIsStoppedDurationAfterItsOwnMove)
{
    Attach(20);
    CancellableWait wait;
    const CommandResults results = MoveFor(launchers, kLeft, 10ms, wait);

    EXPECT_FALSE(results.cancelled);
    std::uint64_t lastMove = 0;
    std::uint64_t firstStop = ~0ull;
    for (const AttachedLauncher& launcher : launchers) {
        const std::vector<Received> got = ReportsAt(usb, launcher.node);
        ASSERT_EQ(got.size(), 2u) << launcher.node;
        EXPECT_EQ(got[0].what, "left");
        EXPECT_EQ(got[1].what, "stop");
        EXPECT_GE(got[1].seconds - got[0].seconds, 0.010) << launcher.node << " stopped early";
        lastMove = std::max(lastMove, got[0].sequence);
        firstStop = std::min(firstStop, got[1].sequence);
    }
    EXPECT_LT(firstStop, lastMove) << "stops waited for every move";
    EXPECT_EQ(korvel::tools::Summarize(results).outcome, Outcome::Ok);
}

// Cancelled while the first turret's move arrives: it gets its stop at
// once, the others get nothing at all.
TEST_F(TimedMove, CancelledDuringTheMovesStopsWhatMovedAndSendsNoMore)
{
    Attach(3);
    CancellableWait wait;
    std::atomic<bool> cancelled{false};
    usb.SetObserver([&](const std::string&, const sim::Operation& op) {
        if (sim::IsCommandReport(op) && !cancelled.exchange(true)) {
            wait.Cancel();
        }
    });
    const auto started = std::chrono::steady_clock::now();
    const CommandResults results = MoveFor(launchers, kLeft, 60s, wait);

    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << "waited out the move";
    EXPECT_TRUE(results.cancelled);
    const std::vector<Received> first = ReportsAt(usb, launchers[0].node);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[1].what, "stop");
    for (std::size_t i = 1; i < launchers.size(); ++i) {
        EXPECT_TRUE(usb.Operations(launchers[i].node).empty()) << launchers[i].node;
        EXPECT_FALSE(results.devices[i].commandSent);
    }
    EXPECT_EQ(korvel::tools::Summarize(results).outcome, Outcome::Ok);
}

// Cancelled from another thread during the wait: every turret stops now.
TEST_F(TimedMove, CancelledDuringTheWaitStopsEveryTurretAtOnce)
{
    Attach(3);
    CancellableWait wait;
    std::atomic<int> moves{0};
    usb.SetObserver([&](const std::string&, const sim::Operation& op) { moves += sim::IsCommandReport(op); });
    std::thread canceller([&] {
        while (moves < 3) {
            std::this_thread::sleep_for(1ms);
        }
        wait.Cancel();
    });
    const auto started = std::chrono::steady_clock::now();
    const CommandResults results = MoveFor(launchers, kLeft, 60s, wait);
    canceller.join();

    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << "waited out the move";
    EXPECT_TRUE(results.cancelled);
    for (const AttachedLauncher& launcher : launchers) {
        const std::vector<Received> got = ReportsAt(usb, launcher.node);
        ASSERT_EQ(got.size(), 2u) << launcher.node;
        EXPECT_EQ(got[1].what, "stop") << launcher.node;
    }
}

} // namespace
