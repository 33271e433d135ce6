// Lets a long sequence (park, aim) end early: a newer command for the same
// launcher, a lost connection, the daemon's end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace bridge {

class Cancellation {
public:
    void Cancel()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            cancelled_ = true;
        }
        changed_.notify_all();
    }
    bool Cancelled() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return cancelled_;
    }
    // True when the deadline came, false as soon as it is cancelled.
    bool SleepUntil(std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_until(lock, deadline, [this] { return cancelled_; });
        return !cancelled_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool cancelled_ = false;
};

} // namespace bridge
