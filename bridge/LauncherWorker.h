// One launcher's commands, in arrival order, on a thread of its own, so a
// slow launcher holds up nobody else. It also owns the launcher's safety
// stop: a move without for_ms ends after the longest move allowed.
#pragma once

#include "Command.h"
#include "LauncherSide.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace bridge {

class LauncherWorker {
public:
    using Clock = std::chrono::steady_clock;
    // Called on the worker's thread with each command's outcome.
    using Report = std::function<void(const Command&, const Outcome&)>;
    struct Job {
        Command command;
        Report report;
    };

    LauncherWorker(LauncherSide& side, std::string id, std::chrono::milliseconds maxMove);
    ~LauncherWorker(); // stops the turret if it is moving
    LauncherWorker(const LauncherWorker&) = delete;
    LauncherWorker& operator=(const LauncherWorker&) = delete;

    void Enqueue(Job job);
    // Drops what is waiting (each gets a cancelled result naming why) and
    // stops the turret if this worker set it moving. Blocks until that stop
    // has been sent.
    void StopEverything(const std::string& why);

    static constexpr int kBusyTries = 3;
    static constexpr std::chrono::milliseconds kBusyPause{40};

private:
    void Run();
    Outcome Carry(const Command& command);
    Outcome SendWithRetries(Action action);
    // True when it stopped a turret it had moving.
    bool StopIfMoving(std::unique_lock<std::mutex>& lock);
    // A move reported delivered whose stop did not land: its sender hears again.
    void ReportStopFailed(std::unique_lock<std::mutex>& lock, const std::string& detail);

    LauncherSide& side_;
    const std::string id_;
    const std::chrono::milliseconds maxMove_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable settled_;
    std::deque<Job> jobs_;
    bool stopRequested_ = false;
    unsigned long stopsDone_ = 0;
    bool quitting_ = false;
    bool moving_ = false;                     // its last command sent was a move
    std::optional<Clock::time_point> stopAt_; // when that move ends by itself
    std::optional<Job> mover_;                // the delivered move that stopAt_ ends
    Clock::time_point moverSince_;            // when it was sent
    std::string stopWhy_;                     // what the last StopEverything gave as its reason
    Cancellation* sequence_ = nullptr;        // the park or aim under way
    std::string cancelledFor_;                // why StopEverything cut it short
    std::thread thread_;
};

} // namespace bridge
