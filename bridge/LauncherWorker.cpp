/*
 * Runs one thread that takes jobs from a queue, carries each out and reports it, then sleeps until
 * a new job, a stop request or the end of the running move. mutex_ guards the queue, the flags and
 * the move's state, and is let go around device calls and reports so that others can queue or
 * cancel meanwhile. Enqueue and StopEverything reach a park or aim under way through sequence_.
 * StopEverything waits on a counter that the thread raises; the destructor sets a flag and joins.
 */
#include "LauncherWorker.h"

#include "Log.h"

#include <algorithm>

namespace bridge {

// thread_ is declared last, so Run starts only once the other members exist. Keep it last.
LauncherWorker::LauncherWorker(LauncherSide& side, std::string id, std::chrono::milliseconds maxMove)
    : side_(side), id_(std::move(id)), maxMove_(maxMove), thread_([this] { Run(); })
{
}

LauncherWorker::~LauncherWorker()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.clear();
        quitting_ = true;
        // sequence_ points to a local in Carry, which clears it under this mutex before the local
        // dies. Use it only with the lock held.
        if (sequence_ != nullptr) {
            sequence_->Cancel();
        }
    }
    wake_.notify_all();
    thread_.join();
}

void LauncherWorker::Enqueue(Job job)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
        if (sequence_ != nullptr) {
            sequence_->Cancel(); // a newer command takes over, as it does from a move
        }
    }
    wake_.notify_all();
}

void LauncherWorker::StopEverything(const std::string& why)
{
    std::unique_lock<std::mutex> lock(mutex_);
    std::deque<Job> dropped;
    dropped.swap(jobs_);
    stopRequested_ = true;
    stopWhy_ = why;
    if (sequence_ != nullptr) {
        cancelledFor_ = why;
        sequence_->Cancel();
    }
    // Read under the lock that sets stopRequested_, so the thread cannot finish first. With
    // stopsDone_ at 4 this waits for 5; a second call made before the thread gets there waits for
    // 5 too, and one pass serves both.
    const unsigned long wanted = stopsDone_ + 1;
    wake_.notify_all();
    lock.unlock();
    // These reports run on the caller's thread and without the lock, so a report may call back
    // into the worker.
    for (const Job& job : dropped) {
        if (job.report) {
            job.report(job.command, {Result::Cancelled, "not started: " + why + "; nothing was sent"});
        }
    }
    lock.lock();
    settled_.wait(lock, [&] { return stopsDone_ >= wanted; });
}

void LauncherWorker::Run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Stop requests come before quitting, so that a waiting StopEverything is released, and
        // both come before further jobs.
        if (stopRequested_) {
            jobs_.clear();
            // A timed move stopped before its time: its sender hears it was cut short.
            std::optional<Job> timed;
            if (moving_ && mover_ && mover_->command.forMs != 0 && stopAt_ && Clock::now() < *stopAt_) {
                // A copy, because StopIfMoving clears mover_ before the report is made.
                timed = mover_;
            }
            // Taken before the stop goes out, since sending may pause and retry. A 5000 ms move
            // cut at 1200 reads "stopped after 1200 of 5000 ms".
            const auto ranFor =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - moverSince_).count();
            const std::string why = stopWhy_;
            if (StopIfMoving(lock) && timed && timed->report) {
                lock.unlock();
                timed->report(timed->command,
                              {Result::Cancelled, "cut short: " + why + "; stopped after " +
                                                      std::to_string(ranFor) + " of " +
                                                      std::to_string(timed->command.forMs) + " ms"});
                lock.lock();
            }
            stopRequested_ = false;
            // Counted whatever came of the stop. After a busy one stopAt_ brings the next try.
            ++stopsDone_;
            settled_.notify_all();
            continue;
        }
        if (quitting_) {
            StopIfMoving(lock);
            if (moving_) { // busy through every try, and no later one to come
                Log(id_ + ": ending without its stop: launcher busy; it may still be moving");
                ReportStopFailed(lock, "launcher busy");
            }
            return;
        }
        if (!jobs_.empty()) {
            Job job = std::move(jobs_.front());
            jobs_.pop_front();
            // Carry locks the mutex itself, so it must be free here.
            lock.unlock();
            Outcome outcome = Carry(job.command);
            if (job.report) {
                job.report(job.command, outcome);
            }
            lock.lock();
            // Carry has already set moving_ and stopAt_; this keeps whose move it is, in case its
            // stop fails later.
            if (IsMove(job.command.action) && outcome.result == Result::Delivered) {
                mover_ = std::move(job);
                moverSince_ = Clock::now();
            } else if (!moving_) {
                // Kept while something still moves: after a failed command the earlier move goes
                // on, and its sender may yet need word of its stop.
                mover_.reset();
            }
            continue;
        }
        if (!stopAt_) {
            wake_.wait(lock);
            continue;
        }
        // A job or request can arrive just as the time runs out. It then goes first, so a new move
        // replaces the old one without a stop between them.
        if (wake_.wait_until(lock, *stopAt_) == std::cv_status::timeout && jobs_.empty() && !stopRequested_ &&
            !quitting_) {
            StopIfMoving(lock);
        }
    }
}

// Called and left with the lock held, but lets it go while sending, so shared state may have
// changed on return. False means nothing was moving, the launcher stayed busy or the stop failed.
bool LauncherWorker::StopIfMoving(std::unique_lock<std::mutex>& lock)
{
    if (!moving_) {
        return false;
    }
    lock.unlock();
    Outcome outcome = SendWithRetries(Action::Stop);
    lock.lock();
    if (outcome.result == Result::Busy) {
        // Still ours to stop: try again shortly.
        stopAt_ = Clock::now() + std::chrono::milliseconds(100);
        Log(id_ + ": stop not sent yet, launcher busy: " + outcome.detail);
        return false;
    }
    // Cleared after a failed stop as well: only a busy launcher gets another try, so on failure
    // the sender is told instead.
    moving_ = false;
    stopAt_.reset();
    if (outcome.result != Result::Delivered) {
        Log(id_ + ": stop failed: " + outcome.detail);
        ReportStopFailed(lock, outcome.detail);
        return false;
    }
    mover_.reset();
    return true;
}

void LauncherWorker::ReportStopFailed(std::unique_lock<std::mutex>& lock, const std::string& detail)
{
    std::optional<Job> mover = std::move(mover_);
    // A moved-from optional still holds a value; without the reset the same job could be reported
    // again.
    mover_.reset();
    if (!mover || !mover->report) {
        return;
    }
    lock.unlock();
    mover->report(mover->command, {Result::Gone, "stop did not land: may still be moving (" + detail + ")"});
    lock.lock();
}

// Only busy is retried: three tries with 40 ms between them, so 80 ms of pauses at most. It
// sleeps, so call it without the mutex.
Outcome LauncherWorker::SendWithRetries(Action action)
{
    Outcome outcome;
    for (int attempt = 1;; ++attempt) {
        outcome = side_.Send(id_, action);
        if (outcome.result != Result::Busy || attempt == kBusyTries) {
            return outcome;
        }
        std::this_thread::sleep_for(kBusyPause);
    }
}

Outcome LauncherWorker::Carry(const Command& command)
{
    Outcome outcome;
    if (command.action == Action::Park || command.action == Action::Aim) {
        Cancellation cancel;
        {
            // A stop or newer command may have come after Run let go of the lock, while sequence_
            // was still null and there was nothing to cancel. Checking and setting sequence_ under
            // one lock closes that gap.
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopRequested_ || quitting_) {
                return {Result::Cancelled,
                        "not started: the bridge is stopping its turrets; nothing was sent"};
            }
            if (!jobs_.empty()) {
                return {Result::Superseded, "not started: a newer command came first"};
            }
            cancelledFor_.clear();
            sequence_ = &cancel;
        }
        outcome = command.action == Action::Park
                      ? side_.Park(id_, cancel)
                      : side_.Aim(id_, command.target, command.fireAfterAim, cancel);
        std::lock_guard<std::mutex> lock(mutex_);
        sequence_ = nullptr;
        // Only StopEverything fills cancelledFor_, so a sequence ended by a newer command keeps
        // its own outcome.
        if (!cancelledFor_.empty() && outcome.result == Result::Delivered && !cancel.Until(Clock::now())) {
            // Cut short by our own end or a lost link, not by the sender: say so.
            outcome = {
                Result::Cancelled,
                "cut short: " + cancelledFor_ + "; the turret is stopped" +
                    (command.action == Action::Aim && command.fireAfterAim ? "; no shot was fired" : "")};
        }
    } else {
        outcome = SendWithRetries(command.action);
    }
    const bool sequence = command.action == Action::Park || command.action == Action::Aim;
    std::lock_guard<std::mutex> lock(mutex_);
    if (outcome.result != Result::Delivered) {
        // Whatever it was doing before, it still does: keep its stop. A launcher
        // gone mid-cycle may have taken this move all the same (a failed step
        // does not keep the report from going out): it owes a stop too, a
        // sequence's at once. Another program's launcher (busy) took nothing.
        if (outcome.result == Result::Gone && (IsMove(command.action) || sequence)) {
            // The earlier stop wins: if one is due in 200 ms and this move would owe its own in
            // 3000, the 200 stays.
            const Clock::time_point due =
                Clock::now() + (sequence ? std::chrono::milliseconds(0)
                                : command.forMs != 0
                                    ? std::min(std::chrono::milliseconds(command.forMs), maxMove_)
                                    : maxMove_);
            moving_ = true;
            stopAt_ = stopAt_ ? std::min(*stopAt_, due) : due;
        }
        return outcome;
    }
    if (IsMove(command.action)) {
        moving_ = true;
        std::chrono::milliseconds runFor =
            command.forMs != 0 ? std::chrono::milliseconds(command.forMs) : maxMove_;
        if (runFor > maxMove_) {
            runFor = maxMove_;
            outcome.detail += std::string(outcome.detail.empty() ? "" : "; ") + "for_ms " +
                              std::to_string(command.forMs) + " capped at --max-move " +
                              std::to_string(maxMove_.count()) + " ms";
        }
        // Counted from the end of the send, and replaces an earlier stop: each delivered move
        // starts the time afresh. With for_ms 5000 and a limit of 3000 the stop is due in 3000 ms.
        stopAt_ = Clock::now() + runFor;
    } else {
        // Stop, fire and the sequences all leave the turret standing.
        moving_ = false;
        stopAt_.reset();
    }
    return outcome;
}

} // namespace bridge
