// korvel-mqtt on a broker it shares: a second bridge for the same node, an
// old bridge that wakes up replaced, a broker that stops answering.
#include "BridgeFixture.h"

#include <signal.h>
#include <unistd.h>

namespace {

using test::json;
using test::Words;
using namespace std::chrono_literals;

class SharedBroker : public test::BridgeFixture {
protected:
    void SetUp() override
    {
        usb.AddLaunchers(1);
        StartBroker();
    }
    // What the broker has said on the node's own topics and its discovery so far.
    std::size_t Announcements() const
    {
        std::size_t n = probe->Messages(Topic("status")).size() + probe->Messages(Topic("launchers")).size();
        for (const auto& [id, node] : nodes) {
            n += probe->Messages("homeassistant/button/desk/" + id + "_fire/config").size();
        }
        return n;
    }
    std::vector<std::string> WithMachine(const std::string& machine) const
    {
        std::vector<std::string> args = BridgeArgs();
        args.back() = machine; // BridgeArgs ends with --machine-id's value
        return args;
    }
};

TEST_F(SharedBroker, ASecondMachineWithTheSameNodeNameEndsAndLeavesTheFirstAlone)
{
    ASSERT_NO_FATAL_FAILURE(StartBridge());
    const std::string a = nodes.begin()->first;
    const std::string config = "homeassistant/button/desk/" + a + "_fire/config";
    ASSERT_FALSE(probe->WaitFor([&](const test::Received& r) { return r.topic == config; }).topic.empty());
    const std::size_t before = Announcements();

    test::BridgeProcess second(WithMachine("other-machine"));
    EXPECT_EQ(second.Wait(), 2) << second.Log();
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    const std::string shortHost = std::string(host).substr(0, std::string(host).find('.'));
    EXPECT_NE(second.Log().find("node desk is online from host " + shortHost), std::string::npos)
        << second.Log();

    std::this_thread::sleep_for(300ms); // anything it said would have come by now
    EXPECT_EQ(Announcements(), before) << "the first bridge's topics changed";
    EXPECT_EQ(probe->Messages(Topic("status")).back().payload, "online");
    EXPECT_EQ(Command(a, {{"command", "fire"}}, "still")["result"], "delivered");
    EXPECT_EQ(Received(a), Words{"fire"});
}

TEST_F(SharedBroker, ARestartOnTheSameMachineTakesOverAndTheOldOneEndsWhenItWakes)
{
    ASSERT_NO_FATAL_FAILURE(StartBridge({"--max-move", "60000"}));
    const std::string a = nodes.begin()->first;
    // Frozen with the broker still holding its session, as after a power cut.
    bridge->Signal(SIGSTOP);
    const std::size_t said = probe->Messages(Topic("status")).size();
    test::BridgeProcess restarted(BridgeArgs());
    // At once: not after the broker has given up on the frozen one.
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            std::vector<test::Received> status = probe->Messages(Topic("status"));
            return status.size() > said && status.back().payload == "online";
        },
        5s))
        << restarted.Log();
    EXPECT_EQ(Command(a, {{"command", "fire"}}, "new")["result"], "delivered") << restarted.Log();

    bridge->Signal(SIGCONT);
    EXPECT_EQ(bridge->Wait(), 3) << bridge->Log();
    EXPECT_NE(bridge->Log().find("newer korvel-mqtt on this machine"), std::string::npos) << bridge->Log();
    EXPECT_EQ(restarted.Log().find("connection to the broker lost"), std::string::npos)
        << "knocked off by the old one:\n"
        << restarted.Log();
    EXPECT_EQ(restarted.Log().find("connection to the broker lost"), std::string::npos)
        << "knocked off by the old one:\n"
        << restarted.Log();
    // The node stays the new one's: online, and steered by it.
    ASSERT_TRUE(test::WaitUntil([&] {
        std::vector<test::Received> status = probe->Messages(Topic("status"));
        return !status.empty() && status.back().payload == "online";
    })) << "new:\n"
        << restarted.Log() << "old:\n"
        << bridge->Log();
    EXPECT_EQ(Command(a, {{"command", "fire"}}, "after")["result"], "delivered") << restarted.Log();
    EXPECT_EQ(Received(a), (Words{"fire", "fire"}));
}

TEST_F(SharedBroker, AFrozenBrokerIsNoticedAndATimedMoveStoppedWithinTenSeconds)
{
    ASSERT_NO_FATAL_FAILURE(StartBridge({"--max-move", "600000"}));
    const std::string a = nodes.begin()->first;
    ASSERT_EQ(Command(a, {{"command", "left"}, {"for_ms", 60000}}, "long")["result"], "delivered");
    broker->Freeze();
    const auto frozen = std::chrono::steady_clock::now();
    const bool stopped = test::WaitUntil([&] { return Received(a).size() == 2; }, 10s);
    const auto took = std::chrono::steady_clock::now() - frozen;
    broker->Thaw();
    ASSERT_TRUE(stopped) << "the launcher received " << ::testing::PrintToString(Received(a)) << " in "
                         << std::chrono::duration<double>(took).count() << " s\n"
                         << bridge->Log();
    EXPECT_LT(took, 10s);
    EXPECT_EQ(Received(a), (Words{"left", "stop"}));
    EXPECT_TRUE(bridge->WaitForLog("connection to the broker lost")) << bridge->Log();

    // Back with it once it answers again.
    ASSERT_TRUE(bridge->WaitForLog("connected to", 2, 20s)) << bridge->Log();
    probe = std::make_unique<test::MqttProbe>(broker->Port(), std::vector<std::string>{"korvel/#"});
    // Its log says connected a moment before it has subscribed again: ask until it answers.
    int tries = 0;
    EXPECT_TRUE(test::WaitUntil([&] {
        const std::string request = "back" + std::to_string(++tries);
        probe->Publish(Topic(a + "/set"), json{{"command", "stop"}, {"request", request}}.dump());
        return !probe
                    ->WaitFor([&](const test::Received& r) { return test::RequestOf(r.payload) == request; },
                              500ms)
                    .topic.empty();
    })) << bridge->Log();
}

} // namespace
