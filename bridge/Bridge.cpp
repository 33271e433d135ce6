/*
 * Takes commands from a message broker to the launchers' workers and publishes what became of
 * each. The link's callbacks queue connection changes and the request to end for Run, which drains
 * the queue on one thread; a message may instead be carried out directly on the callback's thread
 * when nothing is ahead of it. HandleMessage checks a payload, turns its target into launcher ids
 * and gives the command to one worker per launcher, whose callback publishes the result. `mutex_`
 * covers the queue, the workers and changes to the launcher list, and that list is changed only on
 * Run's thread.
 */
#include "Bridge.h"

#include "Log.h"
#include "Messages.h"
#include "Payload.h"

#include <algorithm>
#include <thread>

namespace bridge {

namespace {
// A set message for an id we do not know looks again, but not more often.
constexpr std::chrono::milliseconds kRefreshAtMost{100};

bool Contains(const std::vector<LauncherInfo>& launchers, const std::string& id)
{
    return std::any_of(launchers.begin(), launchers.end(), [&](const LauncherInfo& l) { return l.id == id; });
}
} // namespace

Bridge::Bridge(const Options& options, std::string password, LauncherSide& side)
    : options_(options), topics_(options.prefix, options.node), side_(side),
      link_(options, std::move(password),
            BrokerLink::Handlers{
                [this] {
                    Post({Event::Kind::Connected, {}, {}, false});
                },
                [this] {
                    Post({Event::Kind::Lost, {}, {}, false});
                },
                [this](const std::string& topic, const std::string& payload, bool retained) {
                    // Messages alone bypass Post, since OnMessage may carry them out at once. The
                    // other events can mean waiting for workers, so they are left to Run.
                    OnMessage({Event::Kind::Message, topic, payload, retained});
                },
                [this](int status, const std::string& why) {
                    // The status travels in the event and becomes Run's return value.
                    Post({Event::Kind::Quit, {}, why, false, status});
                },
            }),
      targets_(korvel::tools::DefaultTargetStorePath,
               [this](const std::string& payload) { link_.Publish(topics_.Targets(), payload, true); })
{
}

Bridge::~Bridge() = default;

void Bridge::Post(Event event)
{
    // Notified under the lock: once Run has taken the last event, the
    // poster no longer touches the condition a finished Bridge destroys.
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts events not yet finished, not just those queued. While Run is still busy with a
    // message it has already taken off, `events_` may be empty but this is 1, so a newer message
    // queues behind it.
    ++unhandled_;
    events_.push_back(std::move(event));
    wake_.notify_all();
}

void Bridge::OnMessage(Event event)
{
    // HandleMessage returns false only before it has published or enqueued anything, so the event
    // can be queued and handled again from the start by Run.
    std::unique_lock<std::mutex> lock(mutex_);
    // Each further hand-off costs a thread's waking: carried out here when
    // nothing before it (a message, a lost connection) still waits for Run.
    if (unhandled_ == 0 && !quitting_ && HandleMessage(event, nullptr)) {
        return;
    }
    ++unhandled_;
    events_.push_back(std::move(event));
    wake_.notify_all();
}

void Bridge::RequestStop()
{
    Post({Event::Kind::Quit, {}, {}, false});
}

// Returns 1 if the link cannot be started, otherwise the status carried by the Quit event, the
// only other way out of the loop.
int Bridge::Run()
{
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Done before the link starts, so the first Connected event has a list to announce and the
        // wait below has a time to count from.
        RefreshLaunchers(true, lock);
    }
    std::string error;
    if (!link_.Start(&error)) {
        Log(error);
        return 1;
    }
    const std::chrono::milliseconds poll(options_.pollMs);
    for (;;) {
        Event event;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // The deadline hangs on the last refresh, not on the last event. With a poll of 2000
            // ms and a refresh at 10 s, an event at 11 s leaves the next look at 12 s. If an event
            // is queued when the deadline passes, the wait still returns true and the event goes
            // first.
            if (!wake_.wait_until(lock, lastRefresh_ + poll, [this] { return !events_.empty(); })) {
                RefreshLaunchers(true, lock);
                // Released so that OnMessage can take the lock while the targets are polled.
                lock.unlock();
                targets_.Poll();
                continue;
            }
            event = std::move(events_.front());
            events_.pop_front();
            if (event.kind == Event::Kind::Message) {
                // Handled with the lock held, which is passed along so that RefreshLaunchers can
                // let go of it during an enumeration.
                HandleMessage(event, &lock);
                --unhandled_;
                continue;
            }
        }
        Handled handled{*this, event.kind != Event::Kind::Quit};
        switch (event.kind) {
        case Event::Kind::Connected:
            connected_ = true;
            // Subscribed before anyone sees online: a command sent on seeing it is not lost.
            link_.Subscribe(topics_.SetFilter());
            link_.Publish(topics_.Status(), "online", true);
            announcedAny_ = false; // the broker may have lost what we told it
            Announce();
            targets_.Connected();
            break;
        case Event::Kind::Lost:
            connected_ = false;
            targets_.Lost();
            StopEverything("the connection to the broker was lost");
            break;
        case Event::Kind::Message:
            break; // handled above
        case Event::Kind::Quit: {
            Log("ending: stopping the turrets");
            std::map<std::string, std::unique_ptr<LauncherWorker>> workers;
            {
                // No message reaches a worker from here on.
                std::lock_guard<std::mutex> lock(mutex_);
                // Set under the same lock as the swap. Between two separate locks OnMessage could
                // still call WorkerFor and create a worker that nobody stops.
                quitting_ = true;
                workers.swap(workers_);
            }
            for (auto& [id, worker] : workers) {
                worker->StopEverything("the bridge is ending");
            }
            // The workers go before the link finishes, because their callbacks publish results
            // through it.
            workers.clear();
            link_.Finish(topics_.Status(), "offline");
            return event.exitStatus;
        }
        }
    }
}

// The caller holds `lock` and gets it back held, but it is released in between, so nothing read
// from shared state beforehand can be relied on afterwards. Called only on Run's thread; OnMessage
// passes no lock and so never gets here.
void Bridge::RefreshLaunchers(bool force, std::unique_lock<std::mutex>& lock)
{
    const auto now = std::chrono::steady_clock::now();
    // After a refresh at 0 ms, a message at 40 ms for an unknown id makes do with the list as it
    // is, while one at 120 ms enumerates again.
    if (!force && now - lastRefresh_ < kRefreshAtMost) {
        return;
    }
    lastRefresh_ = now;
    // An enumeration takes milliseconds: the network thread goes on meanwhile.
    lock.unlock();
    std::vector<LauncherInfo> found = side_.List();
    lock.lock();
    // An id becomes part of a topic name, so those that cannot be a topic level are dropped before
    // the comparison and never announced.
    found.erase(
        std::remove_if(found.begin(), found.end(), [](const LauncherInfo& l) { return !IsTopicLevel(l.id); }),
        found.end());
    if (found == launchers_) {
        return;
    }
    // Replaced only under the lock, because OnMessage reads the list on the link's thread.
    launchers_ = std::move(found);
    Log(std::to_string(launchers_.size()) + " launcher(s) attached");
    Announce();
}

// Does nothing while disconnected; the Connected event calls it again. Run may call it without the
// lock because no other thread changes the launcher list or `configs_`.
void Bridge::Announce()
{
    if (!connected_) {
        return;
    }
    link_.Publish(topics_.Launchers(), LauncherListJson(launchers_), true);
    if (options_.discovery) {
        // Only what changed: Home Assistant reloads an entity for each config it gets.
        std::map<std::string, std::string> wanted;
        for (const LauncherInfo& launcher : launchers_) {
            for (auto& [topic, payload] : DiscoveryConfigs(topics_, launcher)) {
                wanted.emplace(std::move(topic), std::move(payload));
            }
        }
        // An empty retained payload removes the topic's retained message. If A and B were
        // announced and B and C are wanted now, A is cleared, C is sent, and B is sent only if its
        // payload differs or the connection is new.
        for (const auto& [topic, payload] : configs_) {
            if (wanted.count(topic) == 0) {
                link_.Publish(topic, "", true);
            }
        }
        for (const auto& [topic, payload] : wanted) {
            auto before = configs_.find(topic);
            if (!announcedAny_ || before == configs_.end() || before->second != payload) {
                link_.Publish(topic, payload, true);
            }
        }
        configs_ = std::move(wanted);
    }
    announcedAny_ = true;
}

// Gives each worker its own thread, so the wait is about that of the slowest stop rather than the
// sum, and returns only once all are done. The lock is held just to copy the pointers, leaving
// OnMessage free meanwhile.
void Bridge::StopEverything(const std::string& why)
{
    std::vector<LauncherWorker*> workers;
    {
        // Workers are only ever added before Quit: the pointers stay good.
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [id, worker] : workers_) {
            workers.push_back(worker.get());
        }
    }
    std::vector<std::thread> stops;
    for (LauncherWorker* w : workers) {
        stops.emplace_back([w, why] { w->StopEverything(why); });
    }
    for (std::thread& t : stops) {
        t.join();
    }
}

LauncherWorker& Bridge::WorkerFor(const std::string& id)
{
    // operator[] inserts an empty pointer for a new id, and the reference lets it be filled in
    // place. The caller must hold `mutex_`. A worker stays after its launcher is detached and is
    // used again if the same id returns.
    std::unique_ptr<LauncherWorker>& worker = workers_[id];
    if (!worker) {
        worker = std::make_unique<LauncherWorker>(side_, id, std::chrono::milliseconds(options_.maxMoveMs));
    }
    return *worker;
}

bool Bridge::IsAttached(const std::string& id) const
{
    return Contains(launchers_, id);
}

void Bridge::PublishResult(const std::string& topicId, const ResultMessage& message)
{
    // Not retained, so a later subscriber gets no old results. Takes no lock here: HandleMessage
    // calls this with `mutex_` held, and locking it again would deadlock.
    link_.Publish(topics_.Result(topicId), ResultJson(message), false);
}

// Called with `mutex_` held. `refreshing` is Run's lock, or null on the link's thread, where
// enumerating is not allowed. True means finished with, which includes ignored and refused
// messages.
bool Bridge::HandleMessage(const Event& event, std::unique_lock<std::mutex>* refreshing)
{
    std::optional<std::string> target = topics_.SetTarget(event.topic);
    if (!target) {
        return true;
    }
    if (event.payload.empty()) {
        return true; // a retained command being cleared, ours or someone's
    }
    // What would look the launchers up again is Run's, which enumerates.
    if (refreshing == nullptr && (*target == kAllLaunchers ? launchers_.empty() : !IsAttached(*target))) {
        return false;
    }
    ParsedPayload parsed = ParsePayload(event.payload);
    // Prepared once for both refusals below: the retained case replaces only the detail, while an
    // unreadable payload keeps the parser's own problem text.
    ResultMessage refusal{parsed.request, *target, parsed.word, {Result::Invalid, parsed.problem}};
    if (event.retained) {
        // Carrying out a retained command would repeat it at every reconnect,
        // and for every client that subscribes: cleared, so it does not linger.
        link_.Publish(event.topic, "", true);
        refusal.outcome.detail = "retained command not carried out and cleared from the broker; publish "
                                 "commands without the retain flag";
        PublishResult(*target, refusal);
        return true;
    }
    if (!parsed.command) {
        PublishResult(*target, refusal);
        return true;
    }
    const Command& command = *parsed.command;
    // Applies only to commands that carry a request id; without one, the same command sent twice
    // is carried out twice. A repeat is logged but gets no second result.
    if (command.request && !requests_.FirstTime(event.topic, *command.request)) {
        Log("request '" + Printable(*command.request) + "' on " + Printable(event.topic) +
            " already carried out: not again");
        return true;
    }

    std::vector<std::string> ids;
    if (*target == kAllLaunchers) {
        if (launchers_.empty() && refreshing != nullptr) {
            RefreshLaunchers(false, *refreshing); // else the list is at most --poll old
        }
        for (const LauncherInfo& l : launchers_) {
            ids.push_back(l.id);
        }
        if (ids.empty()) {
            PublishResult(*target, {command.request,
                                    *target,
                                    parsed.word,
                                    {Result::NoSuchLauncher, "no launcher attached to " + options_.node}});
            return true;
        }
    } else {
        if (!IsAttached(*target) && refreshing != nullptr) {
            // The refresh may be skipped by the 100 ms limit or find nothing new, so the id is
            // checked again before the refusal.
            RefreshLaunchers(false, *refreshing);
        }
        if (!IsAttached(*target)) {
            PublishResult(*target, {command.request,
                                    *target,
                                    parsed.word,
                                    {Result::NoSuchLauncher,
                                     "no launcher at port " + *target + " on " + options_.node}});
            return true;
        }
        ids.push_back(*target);
    }
    // Results go to the topic of the target that was addressed. A command to all with two
    // launchers gives two results on one topic, told apart by the launcher id inside each message.
    const std::string resultTopicId = *target;
    for (const std::string& id : ids) {
        // The callback holds copies of the ids, since it may run after this function has returned.
        WorkerFor(id).Enqueue(
            {command, [this, resultTopicId, id](const Command& done, const Outcome& outcome) {
                 PublishResult(resultTopicId, {done.request, id, ActionWord(done.action), outcome});
             }});
    }
    return true;
}

} // namespace bridge
