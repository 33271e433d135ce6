// korvel-mqtt between a real broker and virtual launchers: what a script
// on another machine sees and what each launcher receives.
#include "BridgeFixture.h"

#include <signal.h>

#include <set>

namespace {

using test::json;
using test::Words;

class EndToEnd : public test::BridgeFixture {
protected:
    void SetUp() override
    {
        usb.AddLaunchers(3);
        StartBroker();
    }
};

TEST_F(EndToEnd, StatusAndListAreRetainedAndEachCommandReachesOnlyItsLauncher)
{
    StartBridge({"--max-move", "60000"});
    ASSERT_EQ(nodes.size(), 3u);
    // A client that comes later still finds both.
    test::MqttProbe late(broker->Port(), {Topic("status"), Topic("launchers")});
    EXPECT_TRUE(late.WaitFor(Topic("status"), "online").retained);
    test::Received list = late.WaitFor([&](const test::Received& r) { return r.topic == Topic("launchers"); });
    EXPECT_TRUE(list.retained);
    std::vector<std::string> order = test::LauncherOrder(usb.Devnodes());
    json launchers = json::parse(list.payload);
    for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(nodes.at(launchers[i]["id"]), order[i]);
        EXPECT_EQ(launchers[i]["index"], static_cast<int>(i));
    }
    const std::string a = launchers[0]["id"], b = launchers[1]["id"], c = launchers[2]["id"];

    const char* words[] = {"left", "right", "up", "down", "left-up", "right-up", "left-down", "right-down", "stop", "fire"};
    std::map<std::string, Words> expected;
    int n = 0;
    for (const char* word : words) {
        const std::string& id = n % 2 == 0 ? a : b; // c gets none of these
        const std::string request = "w" + std::to_string(n++);
        probe->Publish(Topic(id + "/set"), word);
        json result = Command(id, {{"command", "stop"}}, request); // each word then a stop, tagged
        EXPECT_EQ(result["result"], "delivered") << word;
        std::string shown = word;
        for (char& ch : shown) {
            ch = ch == '-' ? '+' : ch;
        }
        expected[id].push_back(shown);
        expected[id].push_back("stop");
    }
    EXPECT_EQ(Received(a), expected[a]);
    EXPECT_EQ(Received(b), expected[b]);
    EXPECT_EQ(Received(c), Words{});

    // A timed move stops on its own; the result says it was delivered.
    json timed = Command(c, {{"command", "right-up"}, {"for_ms", 300}}, "timed");
    EXPECT_EQ(timed["result"], "delivered");
    EXPECT_EQ(timed["id"], c);
    EXPECT_EQ(timed["command"], "right-up");
    ASSERT_TRUE(test::WaitUntil([&] { return Received(c).size() == 2; }));
    EXPECT_EQ(Received(c), (Words{"right+up", "stop"}));

    // all: one result per launcher, each launcher one fire.
    probe->Publish(Topic("all/set"), json{{"command", "fire"}, {"request", "volley"}}.dump());
    std::vector<test::Received> results = probe->WaitForCount(Topic("all/result"), 3);
    ASSERT_EQ(results.size(), 3u);
    std::set<std::string> reached;
    for (const test::Received& r : results) {
        json result = json::parse(r.payload);
        EXPECT_EQ(result["result"], "delivered");
        EXPECT_EQ(result["request"], "volley");
        reached.insert(result["id"].get<std::string>());
        EXPECT_FALSE(r.retained);
    }
    EXPECT_EQ(reached, (std::set<std::string>{a, b, c}));
    EXPECT_EQ(Received(c).back(), "fire");
    EXPECT_EQ(Received(a).back(), "fire");
}

} // namespace
