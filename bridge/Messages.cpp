/*
 * Builds JSON texts: the launcher list, a command's result and a Home Assistant config for each
 * button of a launcher. Node and launcher ids are made safe for config topics and entity ids, but
 * stay as they are in the command topic and the device's name. Nothing is kept between calls, so
 * the same launcher gets the same ids each time, by which Home Assistant knows its buttons again.
 */
#include "Messages.h"

#include <nlohmann/json.hpp>

namespace bridge {

namespace {

using nlohmann::json;

// Home Assistant takes only these characters in its ids.
std::string IdSafe(const std::string& text)
{
    std::string safe = text;
    for (char& c : safe) {
        // The port path 1-1.2 becomes 1-1_2. It goes byte by byte, so a two-byte UTF-8 letter
        // turns into two underscores.
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        c = keep ? c : '_';
    }
    return safe;
}

// An entity id's object part: lower case letters, digits and '_'.
std::string EntitySafe(const std::string& text)
{
    std::string safe = text;
    for (char& c : safe) {
        // Lower-cased first, or the next line would turn capitals into '_'. Unlike in IdSafe '-'
        // goes too: Pi-1 becomes pi_1.
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        c = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ? c : '_';
    }
    return safe;
}

struct Button {
    Action action;
    const char* name;
    const char* icon;
};

// Park and aim have no button here. The payload comes from ActionWord, so a press sends a word
// that ActionFromWord knows.
constexpr Button kButtons[] = {
    {Action::LeftUp, "Left up", "mdi:arrow-top-left"},
    {Action::Up, "Up", "mdi:arrow-up"},
    {Action::RightUp, "Right up", "mdi:arrow-top-right"},
    {Action::Left, "Left", "mdi:arrow-left"},
    {Action::Stop, "Stop", "mdi:stop"},
    {Action::Right, "Right", "mdi:arrow-right"},
    {Action::LeftDown, "Left down", "mdi:arrow-bottom-left"},
    {Action::Down, "Down", "mdi:arrow-down"},
    {Action::RightDown, "Right down", "mdi:arrow-bottom-right"},
    {Action::Fire, "Fire", "mdi:rocket-launch"},
};

} // namespace

std::string LauncherListJson(const std::vector<LauncherInfo>& launchers)
{
    // Made an array outright, so that no launchers gives [] and not null.
    json list = json::array();
    for (const LauncherInfo& l : launchers) {
        list.push_back({{"id", l.id}, {"index", l.index}, {"bus", l.bus}, {"address", l.address}});
    }
    return list.dump();
}

std::string ResultJson(const ResultMessage& message)
{
    // The keys are the same in every result: a missing request tag or an empty command becomes
    // null.
    json result = {
        {"request", message.request ? json(*message.request) : json(nullptr)},
        {"id", message.id},
        {"command", message.command.empty() ? json(nullptr) : json(message.command)},
        {"result", ResultWord(message.outcome.result)},
        {"detail", message.outcome.detail},
    };
    // A payload need not be UTF-8; what it echoes back is made so.
    return result.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::vector<std::pair<std::string, std::string>> DiscoveryConfigs(const Topics& topics,
                                                                  const LauncherInfo& launcher)
{
    // The node is a level of its own, so a broker's ACL can give each node
    // its own configs (homeassistant/button/%u/#).
    const std::string device = "korvel_" + IdSafe(topics.Node()) + "_" + IdSafe(launcher.id);
    std::vector<std::pair<std::string, std::string>> configs;
    for (const Button& button : kButtons) {
        const std::string word = ActionWord(button.action);
        // For node pi, launcher 1-1.2 and fire this gives
        // homeassistant/button/pi/1-1_2_fire/config.
        std::string topic = "homeassistant/button/" + IdSafe(topics.Node()) + "/" + IdSafe(launcher.id) +
                            "_" + word + "/config";
        // The buttons of one launcher share a command topic and differ in payload_press. The
        // shared device identifier groups them as one device.
        json config = {
            {"name", button.name},
            {"unique_id", device + "_" + word},
            // object_id is no longer read (Home Assistant 2026.4).
            {"default_entity_id", "button." + EntitySafe(device + "_" + word)},
            {"icon", button.icon},
            {"command_topic", topics.Set(launcher.id)},
            {"payload_press", word},
            {"availability_topic", topics.Status()},
            {"payload_available", "online"},
            {"payload_not_available", "offline"},
            {"device",
             {{"identifiers", {device}},
              {"name", "Launcher " + launcher.id + " on " + topics.Node()},
              {"manufacturer", "Korvel"},
              {"model", "USB launcher 1130:0202"}}},
        };
        configs.emplace_back(std::move(topic), config.dump());
    }
    return configs;
}

} // namespace bridge
