// One launcher's queue: order, independence, retries and the stops it owes.
#include "LauncherWorker.h"
#include "FakeLauncherSide.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>

namespace {

using bridge::Action;
using bridge::Command;
using bridge::LauncherWorker;
using bridge::Outcome;
using bridge::Result;
using namespace std::chrono_literals;
using Words = std::vector<std::string>;

Command Make(Action action, long forMs = 0)
{
    Command c;
    c.action = action;
    c.forMs = forMs;
    return c;
}

// Collects the outcomes a worker reports, in order.
struct Outcomes {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Result> results;

    LauncherWorker::Report Recorder()
    {
        return [this](const Command&, const Outcome& o) {
            std::lock_guard<std::mutex> lock(mutex);
            results.push_back(o.result);
            changed.notify_all();
        };
    }
    std::vector<Result> WaitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, 10s, [&] { return results.size() >= count; });
        return results;
    }
};

TEST(LauncherWorker, CarriesCommandsInArrivalOrderWhileASlowLauncherHoldsNobodyUp)
{
    test::FakeLauncherSide side;
    LauncherWorker slow(side, "1-1", 10s);
    LauncherWorker fast(side, "1-2", 10s);
    side.Hold("1-1");
    Outcomes slowDone, fastDone;
    for (Action a : {Action::Fire, Action::Up, Action::Stop}) {
        slow.Enqueue({Make(a), slowDone.Recorder()});
    }
    for (Action a : {Action::Left, Action::Fire, Action::Stop, Action::RightDown, Action::Stop}) {
        fast.Enqueue({Make(a), fastDone.Recorder()});
    }
    ASSERT_TRUE(side.WaitForCalls("1-1", 1)); // held in its first cycle
    EXPECT_EQ(fastDone.WaitFor(5).size(), 5u) << "the second launcher waited for the first";
    EXPECT_EQ(side.Words("1-2"), (Words{"left", "fire", "stop", "right-down", "stop"}));
    EXPECT_EQ(side.Words("1-1"), (Words{"fire"})) << "the held launcher went on";

    side.Release("1-1");
    EXPECT_EQ(slowDone.WaitFor(3).size(), 3u);
    EXPECT_EQ(side.Words("1-1"), (Words{"fire", "up", "stop"}));
}

struct BusyCase {
    int busyAnswers;
    Result reported;
    std::size_t tries;
};

TEST(LauncherWorker, ABusyLauncherGetsThreeTriesWithinATenthOfASecond)
{
    const BusyCase cases[] = {
        {0, Result::Delivered, 1},
        {2, Result::Delivered, 3},
        {3, Result::Busy, 3},
        {5, Result::Busy, 3},
    };
    for (const BusyCase& c : cases) {
        SCOPED_TRACE(c.busyAnswers);
        test::FakeLauncherSide side;
        side.Script("1-1", std::vector<Result>(static_cast<std::size_t>(c.busyAnswers), Result::Busy));
        Outcomes done;
        {
            LauncherWorker worker(side, "1-1", 10s);
            worker.Enqueue({Make(Action::Fire), done.Recorder()});
            EXPECT_EQ(done.WaitFor(1), (std::vector<Result>{c.reported}));
        }
        std::vector<test::FakeLauncherSide::Call> calls = side.Calls("1-1");
        ASSERT_EQ(calls.size(), c.tries);
        EXPECT_LT(calls.back().at - calls.front().at, 100ms);
    }
}

TEST(LauncherWorker, AnOpenEndedMoveStopsByItselfAfterTheLongestMoveAllowed)
{
    test::FakeLauncherSide side;
    LauncherWorker worker(side, "1-1", 300ms);
    worker.Enqueue({Make(Action::LeftUp), {}});
    ASSERT_TRUE(side.WaitForCalls("1-1", 2));
    std::vector<test::FakeLauncherSide::Call> calls = side.Calls("1-1");
    EXPECT_EQ(side.Words("1-1"), (Words{"left-up", "stop"}));
    EXPECT_GE(calls[1].at - calls[0].at, 300ms);
}

TEST(LauncherWorker, ForMsStopsOnTimeUnlessANewerCommandTakesOver)
{
    test::FakeLauncherSide side;
    LauncherWorker worker(side, "1-1", 10s);
    worker.Enqueue({Make(Action::Right, 200), {}});
    ASSERT_TRUE(side.WaitForCalls("1-1", 2));
    std::vector<test::FakeLauncherSide::Call> calls = side.Calls("1-1");
    EXPECT_GE(calls[1].at - calls[0].at, 200ms);

    // A newer move replaces the older one's stop with its own.
    worker.Enqueue({Make(Action::Up, 5000), {}});
    worker.Enqueue({Make(Action::Down, 150), {}});
    ASSERT_TRUE(side.WaitForCalls("1-1", 5));
    EXPECT_EQ(side.Words("1-1"), (Words{"right", "stop", "up", "down", "stop"}));

    // Fire and stop leave it standing: no stop follows them.
    worker.Enqueue({Make(Action::Left, 150), {}});
    worker.Enqueue({Make(Action::Fire), {}});
    ASSERT_TRUE(side.WaitForCalls("1-1", 7));
    std::this_thread::sleep_for(400ms); // long past the left's 150 ms
    EXPECT_EQ(side.Words("1-1"), (Words{"right", "stop", "up", "down", "stop", "left", "fire"}));
}

TEST(LauncherWorker, AMoveThatFailedKeepsTheStopOwedForTheOneBefore)
{
    test::FakeLauncherSide side;
    LauncherWorker worker(side, "1-1", 10s);
    Outcomes done;
    worker.Enqueue({Make(Action::Left, 300), done.Recorder()});
    ASSERT_TRUE(side.WaitForCalls("1-1", 1));
    side.Script("1-1", {Result::Gone}); // for the "right"
    worker.Enqueue({Make(Action::Right), done.Recorder()});
    EXPECT_EQ(done.WaitFor(2), (std::vector<Result>{Result::Delivered, Result::Gone}));
    ASSERT_TRUE(side.WaitForCalls("1-1", 3));
    EXPECT_EQ(side.Words("1-1"), (Words{"left", "right", "stop"}));
}

// A cycle that failed midway may still have put the report through: the
// turret gets its stop as if the move had been delivered; a sequence's at once.
TEST(LauncherWorker, AMoveOrSequenceReportedGoneStillGetsItsStop)
{
    struct Case {
        Command command;
        std::chrono::milliseconds stopAfter;
    };
    for (const Case& c : {Case{Make(Action::Left), 300ms}, Case{Make(Action::Up, 150), 150ms},
                          Case{Make(Action::Park), 0ms}}) {
        SCOPED_TRACE(bridge::ActionWord(c.command.action));
        test::FakeLauncherSide side;
        LauncherWorker worker(side, "1-1", 300ms);
        side.Script("1-1", {Result::Gone});
        worker.Enqueue({c.command, {}});
        ASSERT_TRUE(side.WaitForCalls("1-1", 2));
        const std::vector<test::FakeLauncherSide::Call> calls = side.Calls("1-1");
        EXPECT_EQ(calls[1].what, "stop");
        EXPECT_GE(calls[1].at - calls[0].at, c.stopAfter);
    }
}

TEST(LauncherWorker, StopEverythingDropsWhatWaitsAndStopsOnlyATurretItMoved)
{
    test::FakeLauncherSide side;
    LauncherWorker moved(side, "1-1", 10s);
    LauncherWorker fired(side, "1-2", 10s);
    moved.Enqueue({Make(Action::Down), {}});
    fired.Enqueue({Make(Action::Fire), {}});
    ASSERT_TRUE(side.WaitForCalls("1-1", 1));
    ASSERT_TRUE(side.WaitForCalls("1-2", 1));

    side.Hold("1-1");
    moved.Enqueue({Make(Action::Up), {}}); // under way when the stop is asked for
    ASSERT_TRUE(side.WaitForCalls("1-1", 2));
    moved.Enqueue({Make(Action::Fire), {}}); // waiting: dropped
    auto stopping = std::async(std::launch::async, [&] { moved.StopEverything("told to"); });
    EXPECT_EQ(stopping.wait_for(100ms), std::future_status::timeout) << "returned before the stop was sent";
    side.Release("1-1");
    stopping.get();
    fired.StopEverything("told to");
    EXPECT_EQ(side.Words("1-1"), (Words{"down", "up", "stop"}));
    EXPECT_EQ(side.Words("1-2"), (Words{"fire"}));
}

TEST(LauncherWorker, AWorkerEndingWithItsTurretMovingStopsItFirst)
{
    test::FakeLauncherSide side;
    {
        LauncherWorker worker(side, "1-1", 10s);
        worker.Enqueue({Make(Action::RightUp), {}});
        ASSERT_TRUE(side.WaitForCalls("1-1", 1));
    }
    EXPECT_EQ(side.Words("1-1"), (Words{"right-up", "stop"}));
}

} // namespace
