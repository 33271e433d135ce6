// Virtual launchers, a broker and korvel-mqtt, with the helpers the tests
// share: what each launcher received, results by request.
#pragma once

#include "BridgeProcess.h"
#include "Broker.h"
#include "LauncherState.h"
#include "MqttProbe.h"
#include "Scenario.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace test {

using Words = std::vector<std::string>;
using nlohmann::json;

inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(15))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The request tag of a result, "" when it has none.
inline std::string RequestOf(const std::string& payload)
{
    json result = json::parse(payload, nullptr, false);
    if (!result.is_object() || !result.contains("request") || !result["request"].is_string()) {
        return "";
    }
    return result["request"].get<std::string>();
}

class BridgeFixture : public ::testing::Test {
protected:
    static constexpr const char* kNode = "desk";

    std::string Topic(const std::string& rest) const { return std::string("korvel/") + kNode + "/" + rest; }

    void StartBroker(const std::string& config = "allow_anonymous true\n")
    {
        broker = std::make_unique<Broker>(config);
        broker->Start();
    }
    std::vector<std::string> BridgeArgs(std::vector<std::string> extra = {}) const
    {
        std::vector<std::string> args = {"--broker",     "127.0.0.1:" + std::to_string(broker->Port()),
                                         "--node",       kNode,
                                         "--poll",       "200",
                                         "--machine-id", "test-machine"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    // The bridge up and a probe that has its retained status and list.
    void StartBridge(std::vector<std::string> extra = {})
    {
        bridge = std::make_unique<BridgeProcess>(BridgeArgs(std::move(extra)));
        probe = std::make_unique<MqttProbe>(broker->Port(),
                                            std::vector<std::string>{"korvel/#", "homeassistant/#"});
        ASSERT_FALSE(probe->WaitFor(Topic("status"), "online").topic.empty()) << bridge->Log();
        ASSERT_NO_FATAL_FAILURE(ReadLauncherList());
        ASSERT_EQ(nodes.size(), usb.Devnodes().size()) << "not every virtual launcher listed:\n"
                                                       << bridge->Log();
    }
    // Which port path is which virtual launcher, from the retained list.
    void ReadLauncherList()
    {
        test::Received list =
            probe->WaitFor([&](const test::Received& r) { return r.topic == Topic("launchers"); });
        ASSERT_FALSE(list.topic.empty()) << "no launcher list";
        nodes.clear();
        for (const json& l : json::parse(probe->Messages(Topic("launchers")).back().payload)) {
            nodes[l["id"]] =
                "/dev/bus/usb/" + l["bus"].get<std::string>() + "/" + l["address"].get<std::string>();
        }
    }
    // The commands a launcher took (reports it refused are left out).
    Words Received(const std::string& id) const
    {
        Words words;
        for (const sim::Operation& op : usb.Operations(nodes.at(id))) {
            if (sim::IsCommandReport(op) && op.error == 0) {
                words.push_back(sim::DescribeReport(op.control.data));
            }
        }
        return words;
    }
    // The result with this request tag on the launcher's (or all's) result topic.
    json ResultFor(const std::string& target, const std::string& request)
    {
        test::Received r = probe->WaitFor([&](const test::Received& m) {
            return m.topic == Topic(target + "/result") && RequestOf(m.payload) == request;
        });
        return r.topic.empty() ? json() : json::parse(r.payload);
    }
    // Sends a command with a request tag and waits for its result.
    json Command(const std::string& target, json command, const std::string& request)
    {
        command["request"] = request;
        probe->Publish(Topic(target + "/set"), command.dump());
        return ResultFor(target, request);
    }

    sim::VirtualUsb usb;
    std::unique_ptr<Broker> broker;
    std::unique_ptr<BridgeProcess> bridge;
    std::unique_ptr<MqttProbe> probe;
    std::map<std::string, std::string> nodes; // port path -> device node
};

} // namespace test
