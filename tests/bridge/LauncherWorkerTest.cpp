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

// With forMs left at 0 a move is open-ended and only the worker's longest move, its third
// constructor argument, ends it.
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
    std::vector<std::string> details;

    // The callback keeps a pointer to this object, so the object has to live until the last report
    // has been made. Result and detail are added under one lock, so the same index in both vectors
    // belongs to the same report.
    LauncherWorker::Report Recorder()
    {
        return [this](const Command&, const Outcome& o) {
            std::lock_guard<std::mutex> lock(mutex);
            results.push_back(o.result);
            details.push_back(o.detail);
            changed.notify_all();
        };
    }
    // Does not wait, so call WaitFor first. An index past the end gives an empty text, which makes
    // a search in it fail instead of reading out of bounds.
    std::string Detail(std::size_t i)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return i < details.size() ? details[i] : "";
    }
    // Returns everything reported so far: fewer than count after the 10 s timeout, more if further
    // reports came in. Comparing the result with a whole vector therefore also catches a report
    // too many.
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
    // Held before anything is queued, so the fire is recorded by the fake and then blocks inside
    // its Send.
    side.Hold("1-1");
    Outcomes slowDone, fastDone;
    for (Action a : {Action::Fire, Action::Up, Action::Stop}) {
        slow.Enqueue({Make(a), slowDone.Recorder()});
    }
    for (Action a : {Action::Left, Action::Fire, Action::Stop, Action::RightDown, Action::Stop}) {
        fast.Enqueue({Make(a), fastDone.Recorder()});
    }
    ASSERT_TRUE(side.WaitForCalls("1-1", 1)); // held in its first cycle
    // All five must be reported while 1-1 is still held; a thread or lock shared by the two
    // workers would leave this short.
    EXPECT_EQ(fastDone.WaitFor(5).size(), 5u) << "the second launcher waited for the first";
    EXPECT_EQ(side.Words("1-2"), (Words{"left", "fire", "stop", "right-down", "stop"}));
    EXPECT_EQ(side.Words("1-1"), (Words{"fire"})) << "the held launcher went on";

    side.Release("1-1");
    EXPECT_EQ(slowDone.WaitFor(3).size(), 3u);
    EXPECT_EQ(side.Words("1-1"), (Words{"fire", "up", "stop"}));
}

// One scripted run. With three tries at most, tries is the smaller of busyAnswers + 1 and 3: two
// busy answers take a third try that delivers, while five use up three tries and leave two answers
// unread.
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
            // The worker is gone before the calls are counted, so no late try can slip in. A fire
            // owes no stop, so the calls are the tries alone.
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
    // The empty report means nobody is told the outcome; the fake's list of calls is what is
    // checked.
    worker.Enqueue({Make(Action::LeftUp), {}});
    ASSERT_TRUE(side.WaitForCalls("1-1", 2));
    std::vector<test::FakeLauncherSide::Call> calls = side.Calls("1-1");
    EXPECT_EQ(side.Words("1-1"), (Words{"left-up", "stop"}));
    // Both times are taken by the fake when it is asked, so the gap is measured between the two
    // sends and not from the enqueue.
    EXPECT_GE(calls[1].at - calls[0].at, 300ms);
}

TEST(LauncherWorker, ForMsStopsOnTimeUnlessANewerCommandTakesOver)
{
    test::FakeLauncherSide side;
    LauncherWorker worker(side, "1-1", 10s);
    // 200 ms is below the worker's 10 s limit, so the command's own time decides when the stop is
    // due.
    worker.Enqueue({Make(Action::Right, 200), {}});
    ASSERT_TRUE(side.WaitForCalls("1-1", 2));
    std::vector<test::FakeLauncherSide::Call> calls = side.Calls("1-1");
    EXPECT_GE(calls[1].at - calls[0].at, 200ms);

    // A newer move replaces the older one's stop with its own.
    worker.Enqueue({Make(Action::Up, 5000), {}});
    worker.Enqueue({Make(Action::Down, 150), {}});
    // The count runs over the whole test: right and stop from before, then up, down and the down's
    // stop. The up's own stop would be due only after 5 s.
    ASSERT_TRUE(side.WaitForCalls("1-1", 5));
    EXPECT_EQ(side.Words("1-1"), (Words{"right", "stop", "up", "down", "stop"}));

    // Fire and stop leave it standing: no stop follows them.
    worker.Enqueue({Make(Action::Left, 150), {}});
    worker.Enqueue({Make(Action::Fire), {}});
    ASSERT_TRUE(side.WaitForCalls("1-1", 7));
    // A call that must not come cannot be waited for, so the test sleeps past the moment it would
    // have been due and then compares the full list.
    std::this_thread::sleep_for(400ms); // long past the left's 150 ms
    EXPECT_EQ(side.Words("1-1"), (Words{"right", "stop", "up", "down", "stop", "left", "fire"}));
}

// The web page's hold: a short timed move, renewed while the button is held.
TEST(LauncherWorker, ARenewedTimedMoveRunsOnWithoutAStopAndEndsOneLeaseAfterTheLastRenewal)
{
    test::FakeLauncherSide side;
    LauncherWorker worker(side, "1-1", 10s);
    for (int i = 0; i < 6; ++i) {
        // The sends fall at about 0, 100, up to 500 ms, each good for 300 ms. A stop still tied to
        // the first one would come at 300 ms, in the middle of the renewals; the right one comes
        // at about 800 ms.
        worker.Enqueue({Make(Action::Up, 300), {}});
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(side.WaitForCalls("1-1", 7));
    std::vector<test::FakeLauncherSide::Call> calls = side.Calls("1-1");
    EXPECT_EQ(side.Words("1-1"), (Words{"up", "up", "up", "up", "up", "up", "stop"}));
    // Index 5 is the sixth and last up, index 6 the stop. The upper bound leaves 150 ms for
    // scheduling and still rules out two leases added together.
    const auto lease = calls[6].at - calls[5].at;
    EXPECT_GE(lease, 300ms);
    EXPECT_LT(lease, 450ms);
}

TEST(LauncherWorker, AMoveThatFailedKeepsTheStopOwedForTheOneBefore)
{
    test::FakeLauncherSide side;
    LauncherWorker worker(side, "1-1", 10s);
    Outcomes done;
    worker.Enqueue({Make(Action::Left, 300), done.Recorder()});
    // The fake records a call and picks its answer under one lock unless the launcher is held, so
    // once the left is seen it has its answer and the Gone scripted next is left for the right.
    ASSERT_TRUE(side.WaitForCalls("1-1", 1));
    side.Script("1-1", {Result::Gone}); // for the "right"
    worker.Enqueue({Make(Action::Right), done.Recorder()});
    EXPECT_EQ(done.WaitFor(2), (std::vector<Result>{Result::Delivered, Result::Gone}));
    // The third call is the stop that the left's 300 ms still owe; the failed right must not have
    // wiped it out.
    ASSERT_TRUE(side.WaitForCalls("1-1", 3));
    EXPECT_EQ(side.Words("1-1"), (Words{"left", "right", "stop"}));
}

// A cycle that failed midway may still have put the report through: the
// turret gets its stop as if the move had been delivered; a sequence's at once.
TEST(LauncherWorker, AMoveOrSequenceReportedGoneStillGetsItsStop)
{
    // stopAfter is the least time between the command and its stop: the worker's 300 ms limit for
    // the open-ended left, its own 150 ms for the up, and no wait for the park.
    struct Case {
        Command command;
        std::chrono::milliseconds stopAfter;
    };
    for (const Case& c : {Case{Make(Action::Left), 300ms}, Case{Make(Action::Up, 150), 150ms},
                          Case{Make(Action::Park), 0ms}}) {
        SCOPED_TRACE(bridge::ActionWord(c.command.action));
        test::FakeLauncherSide side;
        LauncherWorker worker(side, "1-1", 300ms);
        // Only one answer is scripted, so the command gets Gone and the stop after it is answered
        // delivered.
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
    // Both commands must have been sent before the stops are asked for, or they would still be
    // waiting and be dropped, and the down would not count as a move.
    ASSERT_TRUE(side.WaitForCalls("1-1", 1));
    ASSERT_TRUE(side.WaitForCalls("1-2", 1));

    // Held only now, so that the down has gone through and the up is the one that gets stuck.
    side.Hold("1-1");
    moved.Enqueue({Make(Action::Up), {}}); // under way when the stop is asked for
    ASSERT_TRUE(side.WaitForCalls("1-1", 2));
    moved.Enqueue({Make(Action::Fire), {}}); // waiting: dropped
    // Runs on its own thread because StopEverything blocks until the stop is sent, and that cannot
    // happen before this thread releases the launcher.
    auto stopping = std::async(std::launch::async, [&] { moved.StopEverything("told to"); });
    EXPECT_EQ(stopping.wait_for(100ms), std::future_status::timeout) << "returned before the stop was sent";
    side.Release("1-1");
    stopping.get();
    fired.StopEverything("told to");
    // One stop covers both moves, and the fire that was waiting does not appear at all.
    EXPECT_EQ(side.Words("1-1"), (Words{"down", "up", "stop"}));
    EXPECT_EQ(side.Words("1-2"), (Words{"fire"}));
}

TEST(LauncherWorker, AForMsLongerThanTheLongestMoveIsCappedAndSaysSo)
{
    test::FakeLauncherSide side;
    LauncherWorker worker(side, "1-1", 200ms);
    Outcomes done;
    worker.Enqueue({Make(Action::Down, 60000), done.Recorder()});
    // The wait is 2 s instead of the usual 10 s: far above the 200 ms cap and far below the 60 s
    // asked for.
    ASSERT_TRUE(side.WaitForCalls("1-1", 2, 2s)) << "ran past --max-move";
    EXPECT_EQ(side.Words("1-1"), (Words{"down", "stop"}));
    EXPECT_EQ(done.WaitFor(1), (std::vector<Result>{Result::Delivered}));
    // The cap does not change the result, which stays delivered; the sender learns of it from the
    // detail alone.
    EXPECT_NE(done.Detail(0).find("capped at --max-move 200 ms"), std::string::npos) << done.Detail(0);
}

// What each command that did not run its course was told, and that nothing
// was sent for those that never started.
TEST(LauncherWorker, CommandsThatNeverRanOrWereCutShortSaySo)
{
    Command aimAndFire = Make(Action::Aim);
    aimAndFire.target = "door";
    aimAndFire.fireAfterAim = true;
    {
        SCOPED_TRACE("a park behind a newer command is superseded");
        test::FakeLauncherSide side;
        LauncherWorker worker(side, "1-1", 10s);
        Outcomes done;
        // With the fire stuck, the park and the stop are both in the queue before the worker can
        // take either, so the park has a newer command behind it.
        side.Hold("1-1");
        worker.Enqueue({Make(Action::Fire), done.Recorder()});
        ASSERT_TRUE(side.WaitForCalls("1-1", 1));
        worker.Enqueue({Make(Action::Park), done.Recorder()});
        worker.Enqueue({Make(Action::Stop), done.Recorder()});
        side.Release("1-1");
        EXPECT_EQ(done.WaitFor(3),
                  (std::vector<Result>{Result::Delivered, Result::Superseded, Result::Delivered}));
        EXPECT_EQ(side.Words("1-1"), (Words{"fire", "stop"}));
    }
    {
        SCOPED_TRACE("what waits when the link is lost is cancelled");
        test::FakeLauncherSide side;
        LauncherWorker worker(side, "1-1", 10s);
        Outcomes done;
        side.Hold("1-1");
        worker.Enqueue({Make(Action::Left), done.Recorder()});
        ASSERT_TRUE(side.WaitForCalls("1-1", 1));
        worker.Enqueue({Make(Action::Fire), done.Recorder()});
        auto stopping = std::async(std::launch::async, [&] { worker.StopEverything("the link was lost"); });
        // The left is still held and has not reported, so the first outcome is the waiting fire's:
        // it is cancelled at once, without waiting for the command under way.
        ASSERT_EQ(done.WaitFor(1), (std::vector<Result>{Result::Cancelled}));
        EXPECT_NE(done.Detail(0).find("not started: the link was lost; nothing was sent"), std::string::npos);
        side.Release("1-1");
        stopping.get();
        EXPECT_EQ(side.Words("1-1"), (Words{"left", "stop"}));
    }
    {
        SCOPED_TRACE("a timed move stopped before its time by a lost link is cut short");
        test::FakeLauncherSide side;
        // The move asks for 60 s, under the 600 s limit, so it is not capped and neither time can
        // run out during the test.
        LauncherWorker worker(side, "1-1", 600s);
        Outcomes done;
        worker.Enqueue({Make(Action::Up, 60000), done.Recorder()});
        // Waiting for the delivery makes sure the stop meets a move already running. The same
        // callback is then called a second time for the same command, with Cancelled.
        ASSERT_EQ(done.WaitFor(1), (std::vector<Result>{Result::Delivered}));
        worker.StopEverything("the link was lost");
        EXPECT_EQ(done.WaitFor(2), (std::vector<Result>{Result::Delivered, Result::Cancelled}));
        EXPECT_NE(done.Detail(1).find("cut short: the link was lost; stopped after"), std::string::npos)
            << done.Detail(1);
        EXPECT_EQ(side.Words("1-1"), (Words{"up", "stop"}));
    }
    {
        SCOPED_TRACE("an aim cut short by the bridge's end fired nothing");
        test::FakeLauncherSide side;
        // Set before the worker has anything to do, because its thread reads this without a lock.
        side.sequenceTakes = 10s;
        LauncherWorker worker(side, "1-1", 10s);
        Outcomes done;
        worker.Enqueue({aimAndFire, done.Recorder()});
        // The aim has to be under way; one still in the queue would be reported as not started
        // instead of cut short.
        ASSERT_TRUE(side.WaitForCalls("1-1", 1));
        worker.StopEverything("the bridge is ending");
        EXPECT_EQ(done.WaitFor(1), (std::vector<Result>{Result::Cancelled}));
        EXPECT_NE(done.Detail(0).find("cut short: the bridge is ending"), std::string::npos)
            << done.Detail(0);
        EXPECT_NE(done.Detail(0).find("no shot was fired"), std::string::npos) << done.Detail(0);
    }
    {
        SCOPED_TRACE("an aim cut short by a newer command is no cancel of ours");
        test::FakeLauncherSide side;
        side.sequenceTakes = 10s;
        LauncherWorker worker(side, "1-1", 10s);
        Outcomes done;
        worker.Enqueue({aimAndFire, done.Recorder()});
        ASSERT_TRUE(side.WaitForCalls("1-1", 1));
        worker.Enqueue({Make(Action::Stop), done.Recorder()});
        // The fake answers delivered even when its sequence ends early, and the worker passes that
        // on here: only StopEverything turns it into Cancelled.
        EXPECT_EQ(done.WaitFor(2), (std::vector<Result>{Result::Delivered, Result::Delivered}));
    }
}

// A move reported delivered whose stop fails: its sender is told again,
// whoever asked for that stop (the time running out, a lost link, the end).
TEST(LauncherWorker, AStopThatDidNotLandGivesTheMoveASecondResult)
{
    enum class StopBy { Time, Lost, End };
    for (StopBy by : {StopBy::Time, StopBy::Lost, StopBy::End}) {
        SCOPED_TRACE(static_cast<int>(by));
        test::FakeLauncherSide side;
        Outcomes done;
        {
            // Only in the Time case is the limit short enough to send the stop; with 10 s the stop
            // comes from StopEverything or from the worker's end.
            LauncherWorker worker(side, "1-1", by == StopBy::Time ? 150ms : 10s);
            worker.Enqueue({Make(Action::Right), done.Recorder()});
            ASSERT_EQ(done.WaitFor(1), (std::vector<Result>{Result::Delivered}));
            // Scripted after the delivery, so that the stop and not the move gets the failure.
            // Three busy answers use up all three tries of the stop, and the sender is still told
            // Gone, not Busy.
            side.Script("1-1", by == StopBy::End ? std::vector<Result>(3, Result::Busy)
                                                 : std::vector<Result>{Result::Gone});
            if (by == StopBy::Lost) {
                worker.StopEverything("the link was lost");
            }
            if (by != StopBy::End) {
                EXPECT_EQ(done.WaitFor(2), (std::vector<Result>{Result::Delivered, Result::Gone}));
            }
        }
        // In the End case the second report is made while the worker is destroyed, which is why
        // the outcomes are declared outside the block. For the other two this shows that the
        // destruction added no third report.
        EXPECT_EQ(done.WaitFor(2), (std::vector<Result>{Result::Delivered, Result::Gone}));
        EXPECT_NE(done.Detail(1).find("stop did not land: may still be moving"), std::string::npos)
            << done.Detail(1);
    }
}

TEST(LauncherWorker, AWorkerEndingWithItsTurretMovingStopsItFirst)
{
    test::FakeLauncherSide side;
    {
        LauncherWorker worker(side, "1-1", 10s);
        worker.Enqueue({Make(Action::RightUp), {}});
        // Without this wait the worker could end before the move was sent and would then owe no
        // stop.
        ASSERT_TRUE(side.WaitForCalls("1-1", 1));
    }
    EXPECT_EQ(side.Words("1-1"), (Words{"right-up", "stop"}));
}

} // namespace
