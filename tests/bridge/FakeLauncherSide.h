// A launcher side that records what it was asked, answers as scripted and,
// when told to, holds a launcher's command cycle until released.
#pragma once

#include "LauncherSide.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace test {

class FakeLauncherSide : public bridge::LauncherSide {
public:
    using Clock = std::chrono::steady_clock;
    struct Call {
        std::string id;
        std::string what; // the action word, or "aim NAME"
        Clock::time_point at;
    };

    std::vector<bridge::LauncherInfo> List() override { return {}; } // the workers never list
    bridge::Outcome Send(const std::string& id, bridge::Action action) override
    {
        return Answer(id, bridge::ActionWord(action));
    }
    bridge::Outcome Park(const std::string& id, bridge::Cancellation& cancel) override
    {
        return Sequence(id, "park", cancel);
    }
    bridge::Outcome Aim(const std::string& id, const std::string& target, bool,
                        bridge::Cancellation& cancel) override
    {
        return Sequence(id, "aim " + target, cancel);
    }
    // How long a park or aim takes; a cancel ends it early, as the real ones do.
    std::chrono::milliseconds sequenceTakes{0};

    // The next answers for a launcher; afterwards it answers delivered.
    void Script(const std::string& id, std::vector<bridge::Result> results)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (bridge::Result r : results) {
            scripted_[id].push_back(r);
        }
    }
    void Hold(const std::string& id)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_.insert(id);
    }
    void Release(const std::string& id)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held_.erase(id);
        }
        changed_.notify_all();
    }
    std::vector<Call> Calls(const std::string& id)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Call> mine;
        for (const Call& c : calls_) {
            if (c.id == id) {
                mine.push_back(c);
            }
        }
        return mine;
    }
    std::vector<std::string> Words(const std::string& id)
    {
        std::vector<std::string> words;
        for (const Call& c : Calls(id)) {
            words.push_back(c.what);
        }
        return words;
    }
    // Waits until the launcher has been asked count things; false on timeout.
    bool WaitForCalls(const std::string& id, std::size_t count,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            std::size_t n = 0;
            for (const Call& c : calls_) {
                n += c.id == id ? 1 : 0;
            }
            return n >= count;
        });
    }

private:
    bridge::Outcome Sequence(const std::string& id, const std::string& what, bridge::Cancellation& cancel)
    {
        bridge::Outcome outcome = Answer(id, what);
        if (!cancel.Until(Clock::now() + sequenceTakes)) {
            outcome.detail = "ended early";
        }
        return outcome;
    }
    bridge::Outcome Answer(const std::string& id, const std::string& what)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        calls_.push_back({id, what, Clock::now()});
        changed_.notify_all();
        changed_.wait(lock, [&] { return held_.count(id) == 0; });
        bridge::Result result = bridge::Result::Delivered;
        auto& script = scripted_[id];
        if (!script.empty()) {
            result = script.front();
            script.pop_front();
        }
        return {result, result == bridge::Result::Delivered ? "" : "scripted"};
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::deque<bridge::Result>> scripted_;
    std::set<std::string> held_;
    std::vector<Call> calls_;
};

} // namespace test
