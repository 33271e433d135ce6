/*
 * Turns the bytes of a set message into a Command or into a reason for refusing it. ParsePayload
 * checks the size, trims the text and picks a reader by its first character: FromJson for an
 * object, array or string, FromWord for the rest. Both end in Refused when something is wrong; it
 * keeps the word and request tag read so far, so the order of the checks decides what a refusal
 * can still tell.
 */
#include "Payload.h"

#include <nlohmann/json.hpp>

#include <set>
#include <vector>

namespace bridge {

namespace {

using nlohmann::json;

std::string Trimmed(const std::string& text)
{
    const char* space = " \t\r\n";
    std::size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

ParsedPayload Refused(ParsedPayload parsed, std::string problem)
{
    parsed.command.reset();
    parsed.problem = std::move(problem);
    return parsed;
}

std::string Shown(const std::string& word)
{
    return word.size() <= 40 ? word : word.substr(0, 40) + "...";
}

ParsedPayload FromWord(const std::string& word)
{
    ParsedPayload parsed;
    parsed.word = word;
    std::optional<Action> action = ActionFromWord(word);
    if (!action) {
        return Refused(parsed, "unknown command '" + Shown(word) + "'");
    }
    // A bare word has no room for a target, so aim can only come as JSON.
    if (*action == Action::Aim) {
        return Refused(parsed, "aim needs a target: send {\"command\": \"aim\", \"target\": NAME}");
    }
    parsed.command = Command{};
    parsed.command->action = *action;
    return parsed;
}

ParsedPayload FromJson(const std::string& text)
{
    ParsedPayload parsed;
    // A key given twice would be taken by its last value, silently: which of
    // two for_ms was meant is not ours to guess.
    std::vector<std::set<std::string>> keys; // per object being read
    std::string repeated;
    // Keeps one set of keys per open object, so {"a": {"a": 1}} holds no repeat while {"a": 1,
    // "a": 2} does. Only the first repeat is noted, and returning true leaves the parsed value as
    // it is.
    const json::parser_callback_t noteKeys = [&](int, json::parse_event_t event, json& value) {
        if (event == json::parse_event_t::object_start) {
            keys.emplace_back();
        } else if (event == json::parse_event_t::object_end && !keys.empty()) {
            keys.pop_back();
        } else if (event == json::parse_event_t::key && !keys.empty() && value.is_string() &&
                   !keys.back().insert(value.get<std::string>()).second && repeated.empty()) {
            repeated = value.get<std::string>();
        }
        return true;
    };
    // The false turns exceptions off: bad JSON comes back as a discarded value.
    json object = json::parse(text, noteKeys, false);
    if (object.is_discarded()) {
        return Refused(parsed, "not valid JSON");
    }
    if (!repeated.empty()) {
        return Refused(parsed, "field \"" + Shown(repeated) + "\" given twice");
    }
    if (!object.is_object()) {
        return Refused(parsed, "JSON payload must be an object");
    }
    // Read before the other fields, so that their refusals still carry the tag.
    auto request = object.find("request");
    if (request != object.end()) {
        if (!request->is_string()) {
            return Refused(parsed, "\"request\" must be a string");
        }
        if (!request->get<std::string>().empty()) { // an empty tag is no tag
            parsed.request = request->get<std::string>();
        }
    }
    for (auto& [key, value] : object.items()) {
        if (key != "command" && key != "for_ms" && key != "request" && key != "target" && key != "fire") {
            return Refused(parsed, "unknown field \"" + Shown(key) + "\"");
        }
    }
    auto word = object.find("command");
    if (word == object.end() || !word->is_string()) {
        return Refused(parsed, "\"command\" must be a command word");
    }
    parsed.word = word->get<std::string>();
    std::optional<Action> action = ActionFromWord(parsed.word);
    if (!action) {
        return Refused(parsed, "unknown command '" + Shown(parsed.word) + "'");
    }
    Command command;
    command.action = *action;
    command.request = parsed.request;

    auto forMs = object.find("for_ms");
    if (forMs != object.end()) {
        if (!IsMove(*action)) {
            return Refused(parsed, "\"for_ms\" goes with a movement, not with " + parsed.word);
        }
        // The integer test comes first: 1500.0 and "1500" fail it. A number past the range of long
        // long, such as 18446744073709551615, turns into -1 and fails the lower bound.
        if (!forMs->is_number_integer() || forMs->get<long long>() < 1 ||
            forMs->get<long long>() > kMaxForMs) {
            return Refused(parsed, "\"for_ms\" takes 1 to 3600000 milliseconds");
        }
        command.forMs = static_cast<long>(forMs->get<long long>());
    }

    // Both are looked up whatever the action, since other commands refuse them instead of ignoring
    // them.
    auto target = object.find("target");
    auto fire = object.find("fire");
    if (*action == Action::Aim) {
        if (target == object.end() || !target->is_string() || target->get<std::string>().empty()) {
            return Refused(parsed, "aim needs \"target\": the name of a stored target");
        }
        command.target = target->get<std::string>();
        // Without "fire", fireAfterAim keeps the default that Command gives it.
        if (fire != object.end()) {
            if (!fire->is_boolean()) {
                return Refused(parsed, "\"fire\" must be true or false");
            }
            command.fireAfterAim = fire->get<bool>();
        }
    } else if (target != object.end() || fire != object.end()) {
        return Refused(parsed, "\"target\" and \"fire\" go with aim, not with " + parsed.word);
    }
    parsed.command = std::move(command);
    return parsed;
}

} // namespace

ParsedPayload ParsePayload(const std::string& payload)
{
    // Measured before trimming, so blanks count: 1024 bytes pass and 1025 do not.
    if (payload.size() > kMaxPayload) {
        return Refused({}, "payload over 1 KiB (" + std::to_string(payload.size()) + " bytes)");
    }
    std::string text = Trimmed(payload);
    if (text.empty()) {
        return Refused({}, "empty payload");
    }
    // A quoted "stop" goes to FromJson and is told that the payload must be an object, instead of
    // being called an unknown command with quotes in it.
    if (text.front() == '{' || text.front() == '[' || text.front() == '"') {
        return FromJson(text);
    }
    return FromWord(text);
}

} // namespace bridge
