// The JSON the bridge publishes: its launcher list, command results and
// Home Assistant's discovery configs.
#pragma once

#include "LauncherSide.h"
#include "Topics.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bridge {

std::string LauncherListJson(const std::vector<LauncherInfo>& launchers);

struct ResultMessage {
    std::optional<std::string> request;
    std::string id;      // the launcher, or "all" when none was reached
    std::string command; // empty when the payload named none
    Outcome outcome;
};
std::string ResultJson(const ResultMessage& message);

// Retained configs under homeassistant/: (topic, payload) for each button of
// one launcher. An empty payload on one of these topics deletes it.
std::vector<std::pair<std::string, std::string>> DiscoveryConfigs(const Topics& topics,
                                                                  const LauncherInfo& launcher);

} // namespace bridge
