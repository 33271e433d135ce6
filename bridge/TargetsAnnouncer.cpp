/*
 * Keeps the broker's copy of the target list in step with the store. Poll gets the store as JSON
 * from Read and publishes it when the text differs from the last one sent. Connected forgets that
 * text, so each connection begins with a fresh publish.
 */
#include "TargetsAnnouncer.h"

#include "Log.h"

#include <nlohmann/json.hpp>

namespace bridge {

std::string TargetListJson(const korvel::tools::TargetStore& store)
{
    nlohmann::json list = nlohmann::json::array();
    for (const korvel::tools::AimTarget& target : store.targets) {
        list.push_back(
            {{"name", target.name},
             {"launcher", target.launcher.empty() ? nlohmann::json() : nlohmann::json(target.launcher)},
             {"right_ms", target.rightMs},
             {"up_ms", target.upMs}});
    }
    return list.dump();
}

TargetsAnnouncer::TargetsAnnouncer(std::function<std::string()> storePath, Publish publish)
    : storePath_(std::move(storePath)), publish_(std::move(publish))
{
}

void TargetsAnnouncer::Connected()
{
    connected_ = true;
    published_.reset();
    Poll();
}

void TargetsAnnouncer::Lost()
{
    connected_ = false;
}

void TargetsAnnouncer::Poll()
{
    if (!connected_) {
        return;
    }
    std::optional<std::string> now = Read();
    if (!now) {
        if (published_) {
            return; // a store that cannot be read keeps what the broker has
        }
        now = "[]";
    }
    // An empty published_ equals no list, so the first poll of a connection publishes even "[]".
    if (now != published_) {
        publish_(*now);
        published_ = now;
    }
}

std::optional<std::string> TargetsAnnouncer::Read()
{
    const std::string path = storePath_();
    korvel::tools::TargetStore store;
    std::string problem;
    if (path.empty()) {
        problem = "no place for stored targets (no home directory)";
    } else if (!korvel::tools::LoadTargetStore(path, &store, &problem)) {
        // problem names the file and line
    } else {
        // A good read forgets the last problem, so the same one is logged again if it comes back.
        lastProblem_.clear();
        return TargetListJson(store);
    }
    if (problem != lastProblem_) {
        Log("targets not announced: " + problem);
        lastProblem_ = problem;
    }
    return std::nullopt;
}

} // namespace bridge
