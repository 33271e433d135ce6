// korvel-mqtt when things go wrong around it: the broker dies and comes
// back, the bridge itself is told to end or killed.
#include "BridgeFixture.h"

#include <signal.h>

namespace {

using test::json;
using test::Words;

class Faults : public test::BridgeFixture {
protected:
    void SetUp() override
    {
        usb.AddLaunchers(1);
        StartBroker();
    }
};

TEST_F(Faults, ABrokerRestartedTenTimesFindsTheBridgeBackEachTimeAndItsTurretStopped)
{
    // The 60 s limit is far longer than a round should take, so the stop seen in each round comes
    // from the lost connection and not from the move running out.
    ASSERT_NO_FATAL_FAILURE(StartBridge({"--max-move", "60000"}));
    const std::string a = nodes.begin()->first;
    // Grows with the rounds, because what the launcher received is compared whole each time: after
    // round 1 it is left, stop, up, stop.
    Words expected;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(Command(a, {{"command", round % 2 == 0 ? "left" : "up"}},
                          "move" + std::to_string(round))["result"],
                  "delivered");
        expected.push_back(round % 2 == 0 ? "left" : "up");
        expected.push_back("stop");
        // The new probe made below starts with no messages, so its waits cannot be met by
        // something seen in an earlier round.
        probe.reset();
        broker->Kill();
        // The connection is gone: what it moved is stopped, not left running.
        ASSERT_TRUE(test::WaitUntil([&] { return Received(a) == expected; }))
            << ::testing::PrintToString(Received(a));
        broker->Start();
        // A fresh broker knows nothing: status, list and discovery are there
        // again because the bridge published them anew.
        probe = std::make_unique<test::MqttProbe>(broker->Port(),
                                                  std::vector<std::string>{"korvel/#", "homeassistant/#"});
        // WaitFor hands back an empty Received on timeout, so an empty topic means the message did
        // not come in time.
        ASSERT_FALSE(probe->WaitFor(Topic("status"), "online").topic.empty()) << bridge->Log();
        ASSERT_FALSE(probe->WaitFor([&](const test::Received& r) { return r.topic == Topic("launchers"); })
                         .topic.empty());
        ASSERT_FALSE(probe
                         ->WaitFor([&](const test::Received& r) {
                             return r.topic == "homeassistant/button/desk/" + a + "_fire/config";
                         })
                         .topic.empty());
        // Now all of it is on the broker: a client that comes later gets it as retained.
        test::MqttProbe late(broker->Port(), {"korvel/#", "homeassistant/#"});
        // A broker sets the retained flag on what it had stored before the subscription, so a
        // client that was already listening could not show this.
        EXPECT_TRUE(late.WaitFor(Topic("status"), "online").retained);
        EXPECT_TRUE(
            late.WaitFor([&](const test::Received& r) { return r.topic == Topic("launchers"); }).retained);
        EXPECT_TRUE(late.WaitFor([&](const test::Received& r) {
                            return r.topic == "homeassistant/button/desk/" + a + "_fire/config";
                        })
                        .retained);
    }
    EXPECT_EQ(Command(a, {{"command", "fire"}}, "after")["result"], "delivered");
}

TEST_F(Faults, ABridgeStartedBeforeItsBrokerGetsThereWhenTheBrokerComes)
{
    broker->Kill();
    bridge = std::make_unique<test::BridgeProcess>(BridgeArgs());
    // Seeing this in the log first proves that an attempt failed while there was no broker; SetUp
    // had started one, hence the kill above.
    ASSERT_TRUE(bridge->WaitForLog("broker not reached")) << bridge->Log();
    broker->Start();
    probe = std::make_unique<test::MqttProbe>(broker->Port(), std::vector<std::string>{"korvel/#"});
    EXPECT_FALSE(probe->WaitFor(Topic("status"), "online").topic.empty()) << bridge->Log();
}

TEST_F(Faults, KilledOutrightTheBridgeLeavesOfflineThroughItsLastWill)
{
    ASSERT_NO_FATAL_FAILURE(StartBridge());
    // SIGKILL cannot be caught, so the bridge has no chance to publish anything itself and the
    // offline has to come from the broker.
    bridge->Signal(SIGKILL);
    // Death by a signal is counted as 128 plus its number, here 128 + 9 = 137.
    EXPECT_EQ(bridge->Wait(), 128 + SIGKILL);
    EXPECT_FALSE(probe->WaitFor(Topic("status"), "offline").topic.empty());
    test::MqttProbe later(broker->Port(), {Topic("status")});
    test::Received status =
        later.WaitFor([&](const test::Received& r) { return r.topic == Topic("status"); });
    EXPECT_EQ(status.payload, "offline");
    EXPECT_TRUE(status.retained);
}

TEST_F(Faults, ToldToEndItStopsWhatItMovedAndSaysOffline)
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        // The comparison below wants exactly one move and one stop, so what the bridge of the
        // previous signal sent has to go first.
        usb.ClearOperations();
        ASSERT_NO_FATAL_FAILURE(StartBridge({"--max-move", "60000"}));
        const std::string a = nodes.begin()->first;
        ASSERT_EQ(Command(a, {{"command", "right-down"}}, "move")["result"], "delivered");
        bridge->Signal(signal);
        EXPECT_EQ(bridge->Wait(), 0) << bridge->Log();
        EXPECT_EQ(Received(a), (Words{"right+down", "stop"}));
        // The bridge has exited by now, so this new client can only get the status the broker
        // kept.
        test::MqttProbe later(broker->Port(), {Topic("status")});
        EXPECT_EQ(later.WaitFor([&](const test::Received& r) { return r.topic == Topic("status"); }).payload,
                  "offline");
    }
}

} // namespace
