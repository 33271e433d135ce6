// How a long command (a timed move, a park, an aim) waits for its deadlines,
// and how it learns to stop early.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace korvel::tools {

using Clock = std::chrono::steady_clock;

class Wait {
public:
    virtual ~Wait() = default;
    // True when deadline has come; false as soon as an early stop is wanted
    // (and from then on). A deadline in the past only asks "stop now?".
    virtual bool Until(Clock::time_point deadline) = 0;

    // The command's clock: steady time less the time the process spent
    // suspended (Ctrl-Z), so that a move's deadline taken from it keeps what
    // was left of the move.
    Clock::time_point Now() const { return Clock::now() - paused_; }

    // What a command that set turrets moving does around a suspension: hold
    // stops them before the process stops, resume sets them going again
    // after it is continued. Empty functions: nothing is moving.
    void WhileSuspended(std::function<void()> hold, std::function<void()> resume)
    {
        hold_ = std::move(hold);
        resume_ = std::move(resume);
    }

protected:
    bool Holding() const { return static_cast<bool>(hold_); }
    void Hold() { hold_(); }
    void Resume() { resume_(); }
    void Paused(Clock::duration pause) { paused_ += pause; }

private:
    Clock::duration paused_{};
    std::function<void()> hold_;
    std::function<void()> resume_;
};

// A Wait that another thread cancels (a daemon's shutdown or a newer command).
class CancellableWait : public Wait {
public:
    bool Until(Clock::time_point deadline) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_until(lock, deadline, [this] { return cancelled_; });
        return !cancelled_;
    }
    void Cancel()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            cancelled_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool cancelled_ = false;
};

} // namespace korvel::tools
