// The daemon's core: reads each message on the network thread and hands its
// commands straight to the launchers' workers, one hand-off from the broker
// to the USB call; a message that needs the launchers looked up again goes
// by the thread in Run, and every message after it too, so order holds.
// Keeps the retained list and discovery configs in step with what is attached.
#pragma once

#include "BrokerLink.h"
#include "LauncherSide.h"
#include "LauncherWorker.h"
#include "Messages.h"
#include "Options.h"
#include "RequestLog.h"
#include "TargetsAnnouncer.h"
#include "Topics.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace bridge {

class Bridge {
public:
    Bridge(const Options& options, std::string password, LauncherSide& side);
    ~Bridge();

    // Runs until RequestStop, or until the node turns out not to be ours;
    // returns the exit status (1: could not start; BrokerLink's kNodeTaken, kReplaced).
    int Run();
    // Any thread, a signal handler's thread too.
    void RequestStop();

private:
    struct Event {
        enum class Kind { Connected, Lost, Message, Quit } kind;
        std::string topic;
        std::string payload;
        bool retained = false;
        int exitStatus = 0; // Quit: what Run returns
    };

    // Counts an event of Run's as done when its handling ends.
    struct Handled {
        Bridge& bridge;
        bool counts;
        ~Handled()
        {
            if (counts) {
                std::lock_guard<std::mutex> lock(bridge.mutex_);
                --bridge.unhandled_;
            }
        }
    };

    void Post(Event event);
    void OnMessage(Event event); // the network thread
    // With the lock held. Without `refreshing` it leaves a message that
    // needs the launchers looked up again untouched and returns false.
    bool HandleMessage(const Event& event, std::unique_lock<std::mutex>* refreshing);
    // Lets the lock go while it enumerates.
    void RefreshLaunchers(bool force, std::unique_lock<std::mutex>& lock);
    void Announce(); // the list and discovery, as they are now
    void StopEverything(const std::string& why);
    LauncherWorker& WorkerFor(const std::string& id);
    bool IsAttached(const std::string& id) const;
    void PublishResult(const std::string& topicId, const ResultMessage& message);

    Options options_;
    Topics topics_;
    LauncherSide& side_;
    RequestLog requests_;

    // Guards the queue and everything a message touches: the launchers, the
    // request log, the workers.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Event> events_;
    int unhandled_ = 0; // events waiting for Run or being handled there
    bool quitting_ = false;

    // Its handlers post events, the workers' reports publish through it:
    // made after the queue, gone after the workers.
    BrokerLink link_;
    TargetsAnnouncer targets_; // publishes through link_

    // Only the thread in Run touches these.
    bool connected_ = false;
    bool announcedAny_ = false;                  // since the last connect
    std::map<std::string, std::string> configs_; // discovery topic -> payload, as the broker has them
    std::chrono::steady_clock::time_point lastRefresh_;

    // Under the lock; written by Run only.
    std::vector<LauncherInfo> launchers_;
    std::map<std::string, std::unique_ptr<LauncherWorker>> workers_;
};

} // namespace bridge
