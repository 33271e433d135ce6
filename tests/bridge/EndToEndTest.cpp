// korvel-mqtt between a real broker and virtual launchers: what a script
// on another machine sees and what each launcher receives.
#include "BridgeFixture.h"

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>

namespace {

using test::json;
using test::Words;

class EndToEnd : public test::BridgeFixture {
protected:
    // The bridge is not started here, because each test gives it its own options, and some must
    // prepare the broker or the environment first.
    void SetUp() override
    {
        usb.AddLaunchers(3);
        StartBroker();
    }
};

TEST_F(EndToEnd, StatusAndListAreRetainedAndEachCommandReachesOnlyItsLauncher)
{
    // A limit of one minute keeps the automatic stop out of the way, so the stops counted below
    // are the ones the test sends.
    ASSERT_NO_FATAL_FAILURE(StartBridge({"--max-move", "60000"}));
    ASSERT_EQ(nodes.size(), 3u);
    // A client that comes later still finds both.
    test::MqttProbe late(broker->Port(), {Topic("status"), Topic("launchers")});
    EXPECT_TRUE(late.WaitFor(Topic("status"), "online").retained);
    test::Received list =
        late.WaitFor([&](const test::Received& r) { return r.topic == Topic("launchers"); });
    EXPECT_TRUE(list.retained);
    // The list must follow the order LauncherOrder gives for the device nodes, with "index"
    // counting from 0 in that order.
    std::vector<std::string> order = test::LauncherOrder(usb.Devnodes());
    json launchers = json::parse(list.payload);
    for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(nodes.at(launchers[i]["id"]), order[i]);
        EXPECT_EQ(launchers[i]["index"], static_cast<int>(i));
    }
    const std::string a = launchers[0]["id"], b = launchers[1]["id"], c = launchers[2]["id"];

    const char* words[] = {"left",     "right",     "up",         "down", "left-up",
                           "right-up", "left-down", "right-down", "stop", "fire"};
    std::map<std::string, Words> expected;
    int n = 0;
    for (const char* word : words) {
        // The words alternate: a gets left, up, left-up, left-down and stop, b gets right, down,
        // right-up, right-down and fire. A command sent to the wrong launcher would show up in
        // another one's list.
        const std::string& id = n % 2 == 0 ? a : b; // c gets none of these
        const std::string request = "w" + std::to_string(n++);
        probe->Publish(Topic(id + "/set"), word);
        // The bare word carries no tag to match a result by. The tagged stop sent behind it on the
        // same topic does, and its result tells that the launcher's turn has come past both.
        json result = Command(id, {{"command", "stop"}}, request); // each word then a stop, tagged
        EXPECT_EQ(result["result"], "delivered") << word;
        std::string shown = word;
        // Topics and payloads write diagonals with a dash, the reports read back from the launcher
        // with a plus: "left-up" is expected as "left+up".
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
    // The result can come before the movement is over, so the test waits for the second report,
    // the stop, instead of relying on the result.
    ASSERT_TRUE(test::WaitUntil([&] { return Received(c).size() == 2; }));
    EXPECT_EQ(Received(c), (Words{"right+up", "stop"}));

    // all: one result per launcher, each launcher one fire.
    probe->Publish(Topic("all/set"), json{{"command", "fire"}, {"request", "volley"}}.dump());
    std::vector<test::Received> results = probe->WaitForCount(Topic("all/result"), 3);
    ASSERT_EQ(results.size(), 3u);
    // Three results alone could be two from one launcher and none from another; the set of ids
    // shows that each launcher answered once.
    std::set<std::string> reached;
    for (const test::Received& r : results) {
        json result = json::parse(r.payload);
        EXPECT_EQ(result["result"], "delivered") << r.payload << "\n" << bridge->Log();
        EXPECT_EQ(result["request"], "volley");
        reached.insert(result["id"].get<std::string>());
        EXPECT_FALSE(r.retained);
    }
    EXPECT_EQ(reached, (std::set<std::string>{a, b, c}));
    EXPECT_EQ(Received(c).back(), "fire");
    EXPECT_EQ(Received(a).back(), "fire");
}

struct Malformed {
    const char* what;
    // A std::string and not a C string, because one case has a NUL in the middle: "fire", NUL and
    // "x" make six bytes, and all of them must be published.
    std::string payload;
    const char* detail; // a piece of the result's detail
};

TEST_F(EndToEnd, MalformedPayloadsAreInvalidAndSendNothing)
{
    ASSERT_NO_FATAL_FAILURE(StartBridge());
    const std::string a = nodes.begin()->first;
    // Each payload breaks one rule, and the detail must name that rule. The sizes sit close to the
    // limit: "fire" and 1021 spaces make 1025 bytes, one over 1 KiB, and 3600001 is one
    // millisecond over the longest for_ms.
    const Malformed cases[] = {
        {"only white space", " \r\n\t", "empty"},
        {"unknown word", "jump", "unknown command 'jump'"},
        {"words are lower case", "FIRE", "unknown command"},
        {"two words", "left right", "unknown command"},
        {"aim needs a target", "aim", "aim needs a target"},
        {"broken JSON", "{\"command\": \"fire\"", "not valid JSON"},
        {"not an object", "[\"fire\"]", "must be an object"},
        {"a JSON string", "\"fire\"", "must be an object"},
        {"no command", "{\"for_ms\": 100}", "\"command\" must be"},
        {"command not a string", "{\"command\": 5}", "\"command\" must be"},
        {"unknown command", "{\"command\": \"self-destruct\"}", "unknown command"},
        {"unknown field", "{\"command\": \"left\", \"speed\": 3}", "unknown field \"speed\""},
        {"a field twice", "{\"command\": \"left\", \"for_ms\": 100, \"for_ms\": 200}",
         "field \"for_ms\" given twice"},
        {"the command twice", "{\"command\": \"fire\", \"command\": \"stop\"}",
         "field \"command\" given twice"},
        {"for_ms on fire", "{\"command\": \"fire\", \"for_ms\": 100}", "goes with a movement"},
        {"for_ms on stop", "{\"command\": \"stop\", \"for_ms\": 100}", "goes with a movement"},
        {"for_ms zero", "{\"command\": \"left\", \"for_ms\": 0}", "1 to 3600000"},
        {"for_ms negative", "{\"command\": \"left\", \"for_ms\": -5}", "1 to 3600000"},
        {"for_ms fraction", "{\"command\": \"left\", \"for_ms\": 1.5}", "1 to 3600000"},
        {"for_ms text", "{\"command\": \"left\", \"for_ms\": \"100\"}", "1 to 3600000"},
        {"for_ms over an hour", "{\"command\": \"left\", \"for_ms\": 3600001}", "1 to 3600000"},
        {"for_ms huge", "{\"command\": \"left\", \"for_ms\": 1e300}", "1 to 3600000"},
        {"request not a string", "{\"command\": \"fire\", \"request\": 7}", "\"request\" must be a string"},
        {"aim without target", "{\"command\": \"aim\"}", "aim needs \"target\""},
        {"target without aim", "{\"command\": \"fire\", \"target\": \"door\"}", "go with aim"},
        {"fire flag not boolean", "{\"command\": \"aim\", \"target\": \"door\", \"fire\": \"yes\"}",
         "true or false"},
        {"not UTF-8", "{\"command\": \"fi\xffre\"}", "not valid JSON"},
        {"a NUL inside", std::string("fire\0", 5) + "x", "unknown command"},
        {"over 1 KiB", "fire" + std::string(1021, ' '), "over 1 KiB"},
        {"over 1 KiB of JSON", "{\"command\": \"fire\", \"request\": \"" + std::string(1000, 'r') + "\"}",
         "over 1 KiB"},
    };
    std::size_t count = 0;
    for (const Malformed& c : cases) {
        probe->Publish(Topic(a + "/set"), c.payload);
        // Most of these payloads have no readable request tag, so results are matched by number:
        // the topic's count must go up by one for each payload before the next is sent. Two
        // payloads in flight would make results.back() ambiguous.
        std::vector<test::Received> results = probe->WaitForCount(Topic(a + "/result"), ++count);
        ASSERT_EQ(results.size(), count) << c.what;
        json result = json::parse(results.back().payload);
        EXPECT_EQ(result["result"], "invalid") << c.what;
        EXPECT_EQ(result["id"], a) << c.what;
        EXPECT_NE(result["detail"].get<std::string>().find(c.detail), std::string::npos)
            << c.what << ": " << result["detail"];
    }
    // A refused payload still names its request, when it has a readable one.
    json tagged = Command(a, {{"command", "jump"}}, "tag");
    EXPECT_EQ(tagged["result"], "invalid");
    // 1 KiB exactly is still read.
    std::string limit = "{\"command\": \"stop\", \"request\": \"\"}";
    // The text is 34 bytes long with an empty tag. Inserting 1024 - 34 = 990 letters two
    // characters before the end puts them between the quotes of "request" and brings it to 1024
    // bytes.
    limit.insert(limit.size() - 2, std::string(1024 - limit.size(), 'k'));
    ASSERT_EQ(limit.size(), 1024u);
    probe->Publish(Topic(a + "/set"), limit);
    EXPECT_EQ(ResultFor(a, std::string(1024 - 34, 'k'))["result"], "delivered");
    // The one stop is the accepted 1 KiB payload. Anything more here would mean that a refused
    // payload had reached a launcher.
    for (const auto& [id, node] : nodes) {
        EXPECT_EQ(Received(id), id == a ? Words{"stop"} : Words{}) << id;
    }
}

TEST_F(EndToEnd, ARetainedCommandIsNotCarriedOutAndIsCleared)
{
    // Left on the broker by some client: it would come back at every reconnect.
    test::MqttProbe careless(broker->Port(), {});
    // Published before the bridge starts, so the broker hands it over as a retained message when
    // the bridge subscribes. The second one, below, arrives while the bridge is already
    // subscribed.
    careless.Publish(Topic("1-1/set"), "fire", true);
    ASSERT_NO_FATAL_FAILURE(StartBridge());
    // Live too: a subscriber of ours sees the retain flag as it was published.
    careless.Publish(Topic("1-2/set"), json{{"command", "fire"}, {"request", "kept"}}.dump(), true);
    for (const char* id : {"1-1", "1-2"}) {
        SCOPED_TRACE(id);
        test::Received refused = probe->WaitFor([&](const test::Received& r) {
            return r.topic == Topic(std::string(id) + "/result") &&
                   r.payload.find("retained") != std::string::npos;
        });
        ASSERT_FALSE(refused.topic.empty()) << bridge->Log();
        EXPECT_EQ(json::parse(refused.payload)["result"], "invalid");
        // Cleared: nobody who subscribes later gets it.
        ASSERT_TRUE(test::WaitUntil([&] {
            test::MqttProbe late(broker->Port(), {Topic(std::string(id) + "/set")});
            return late.WaitFor([](const test::Received&) { return true; }, std::chrono::milliseconds(200))
                .topic.empty();
        })) << "still retained";
    }
    EXPECT_EQ(ResultFor("1-2", "kept")["result"], "invalid");
    for (const auto& [id, node] : nodes) {
        EXPECT_EQ(Received(id), Words{}) << id;
    }
    // Clearing a retained topic (an empty payload) gets no result at all.
    const std::string a = nodes.begin()->first;
    // Counted before the two empty payloads, one retained and one not. The stop behind them on the
    // same topic must add exactly one result, so an answer to either empty payload would show as a
    // second or third.
    const std::size_t before = probe->Messages(Topic(a + "/result")).size();
    probe->Publish(Topic(a + "/set"), "", true);
    probe->Publish(Topic(a + "/set"), "");
    EXPECT_EQ(Command(a, {{"command", "stop"}}, "after")["result"], "delivered");
    EXPECT_EQ(probe->Messages(Topic(a + "/result")).size(), before + 1);
}

TEST_F(EndToEnd, FailuresFromRealCausesGetTheirResults)
{
    ASSERT_NO_FATAL_FAILURE(StartBridge({"--poll", "600000"})); // its list stays as it was at the start
    auto it = nodes.begin();
    // The map is ordered by id, and the declarators are evaluated from left to right, so the three
    // names stand for three different launchers.
    const std::string pulled = it->first, held = (++it)->first, faulty = (++it)->first;
    // Unplugged after the bridge has listed it and with the next poll ten minutes away. The bridge
    // still tries to open it and says "gone"; a launcher it does not list, like 9-9, gets
    // "no-such-launcher".
    usb.Unplug(nodes.at(pulled));
    usb.HoldClaim(nodes.at(held), 1); // another program has it
    usb.InjectFault(nodes.at(faulty), {sim::OpKind::Control, EIO, true});

    const struct {
        std::string id;
        const char* result;
        const char* detail;
    } cases[] = {
        {pulled, "gone", "went away"},
        {held, "busy", "busy"},
        {faulty, "gone", "EIO"},
        {"9-9", "no-such-launcher", "no launcher at port 9-9"},
    };
    for (const auto& c : cases) {
        json result = Command(c.id, {{"command", "fire"}}, "to " + c.id);
        EXPECT_EQ(result["result"], c.result) << result;
        EXPECT_EQ(result["id"], c.id);
        EXPECT_NE(result["detail"].get<std::string>().find(c.detail), std::string::npos) << result;
    }
    // Three tries for the held one, then it gave up.
    std::size_t claims = 0;
    // Claim attempts are counted from the simulator's record, since the log and the result show
    // just the final "busy".
    for (const sim::Operation& op : usb.Operations(nodes.at(held))) {
        claims += op.kind == sim::OpKind::Claim ? 1 : 0;
    }
    EXPECT_EQ(claims, 3u);
    EXPECT_EQ(Received(held), Words{});

    // Let go by the other program, it is ours again.
    usb.DropClaim(nodes.at(held), 1);
    // The failed command is not kept for later: after the release the launcher receives this one
    // fire, not two.
    EXPECT_EQ(Command(held, {{"command", "fire"}}, "again")["result"], "delivered");
    EXPECT_EQ(Received(held), Words{"fire"});
}

TEST_F(EndToEnd, ABusyLauncherThatFreesItselfInTimeGetsTheCommand)
{
    ASSERT_NO_FATAL_FAILURE(StartBridge());
    const std::string a = nodes.begin()->first;
    // Two cycles refused: the claim and each of the three transfers.
    for (int i = 0; i < 2; ++i) {
        usb.InjectFault(nodes.at(a), {sim::OpKind::Claim, EBUSY, false});
    }
    // Three transfers in each of two cycles make six refusals, next to the two refused claims. The
    // third cycle meets no fault, and three is the number of tries the bridge makes before it
    // gives up.
    for (int i = 0; i < 6; ++i) {
        usb.InjectFault(nodes.at(a), {sim::OpKind::Control, EBUSY, false});
    }
    EXPECT_EQ(Command(a, {{"command", "fire"}}, "r")["result"], "delivered");
    EXPECT_EQ(Received(a), Words{"fire"});
}

TEST_F(EndToEnd, ARepeatedRequestIsCarriedOutOnce)
{
    ASSERT_NO_FATAL_FAILURE(StartBridge());
    auto it = nodes.begin();
    const std::string a = it->first, b = (++it)->first;
    const std::string once = json{{"command", "fire"}, {"request", "once"}}.dump();
    probe->Publish(Topic(a + "/set"), once);
    probe->Publish(Topic(a + "/set"), once); // as a redelivery would bring it
    probe->Publish(Topic(b + "/set"), once); // another launcher: its own
    // The differently tagged fire is published behind the repeats, so once its result is here both
    // of them have been dealt with. Two fires in total are right, one for "once" and one for
    // "twice"; a third would be the repeat carried out.
    EXPECT_EQ(Command(a, {{"command", "fire"}}, "twice")["result"], "delivered");
    ResultFor(b, "once");
    EXPECT_EQ(Received(a), (Words{"fire", "fire"}));
    EXPECT_EQ(Received(b), Words{"fire"});
    // The repeat is not answered either: the tag "once" must appear in one result, or a script
    // would count the same command twice.
    std::size_t results = 0;
    for (const test::Received& r : probe->Messages(Topic(a + "/result"))) {
        results += test::RequestOf(r.payload) == "once" ? 1 : 0;
    }
    EXPECT_EQ(results, 1u);

    // An empty tag is no tag: each is carried out, and the results carry none.
    usb.ClearOperations();
    // With an empty tag treated like any other, the second of these would be dropped as a repeat
    // and one fire would be seen instead of two.
    const std::string untagged = json{{"command", "fire"}, {"request", ""}}.dump();
    const std::size_t before = probe->Messages(Topic(b + "/result")).size();
    probe->Publish(Topic(b + "/set"), untagged);
    probe->Publish(Topic(b + "/set"), untagged);
    std::vector<test::Received> untaggedResults = probe->WaitForCount(Topic(b + "/result"), before + 2);
    ASSERT_EQ(untaggedResults.size(), before + 2);
    // Indexing a JSON object with a key it lacks gives null, so this accepts a result without
    // "request" as well as one with null in it.
    EXPECT_TRUE(json::parse(untaggedResults.back().payload)["request"].is_null())
        << untaggedResults.back().payload;
    EXPECT_EQ(Received(b), (Words{"fire", "fire"}));
}

// Commands for a launcher the bridge has not listed yet wait while it looks
// again; those published right behind them, for it or for one it knows,
// must neither overtake them nor be lost.
TEST_F(EndToEnd, CommandsBehindALookUpKeepTheirOrder)
{
    // With ten minutes between polls, the new launcher can be found in time just by the look that
    // a command for it sets off.
    ASSERT_NO_FATAL_FAILURE(StartBridge({"--poll", "600000"}));
    const std::string known = nodes.begin()->first;
    std::this_thread::sleep_for(
        std::chrono::milliseconds(150)); // past the bridge's least pause between looks
    const std::string node = usb.Plug();
    const std::string id = usb.PortPath(node);
    // The map dates from the list read at the start, and this test reads no newer one, so the new
    // launcher is entered by hand.
    nodes[id] = node;
    const Words sequence{"fire", "up", "stop", "left", "stop"};
    // The two topics are interleaved, so that commands for the known launcher arrive while the
    // look for the new one may still be going on. The order matters in the sequence: a "stop" that
    // overtook "up" would leave the launcher moving.
    for (const std::string& word : sequence) {
        probe->Publish(Topic(id + "/set"), word);
        probe->Publish(Topic(known + "/set"), word);
    }
    // The tagged fire is the last on each topic, so its result means that the five words before it
    // have been handled. Each launcher must then show six words in the order sent.
    EXPECT_EQ(Command(id, {{"command", "fire"}}, "last")["result"], "delivered") << bridge->Log();
    EXPECT_EQ(Command(known, {{"command", "fire"}}, "last")["result"], "delivered");
    Words expected = sequence;
    expected.push_back("fire");
    EXPECT_EQ(Received(id), expected);
    EXPECT_EQ(Received(known), expected);
}

TEST_F(EndToEnd, AnOpenEndedMoveStopsAfterMaxMove)
{
    ASSERT_NO_FATAL_FAILURE(StartBridge({"--max-move", "500"}));
    const std::string a = nodes.begin()->first;
    probe->Publish(Topic(a + "/set"), "left-down");
    // No stop is published in this test, so the second report can come just from the bridge's own
    // limit.
    ASSERT_TRUE(test::WaitUntil([&] { return Received(a).size() == 2; })) << bridge->Log();
    EXPECT_EQ(Received(a), (Words{"left+down", "stop"}));
    std::vector<double> at;
    for (const sim::Operation& op : usb.Operations(nodes.at(a))) {
        if (sim::IsCommandReport(op)) {
            at.push_back(op.seconds);
        }
    }
    // Times are in seconds, so 0.5 is the 500 ms given above. Just the lower bound is checked,
    // because a loaded machine may send the stop late but nothing may make it early.
    EXPECT_GE(at[1] - at[0], 0.5);
}

TEST_F(EndToEnd, LaunchersComingAndGoingAreListedAndAnnouncedOrWithdrawn)
{
    ASSERT_NO_FATAL_FAILURE(StartBridge());
    // True once a list with that many entries has come. On a timeout WaitFor gives back a message
    // with an empty topic, which turns into false here.
    auto listed = [&](std::size_t count) {
        return !probe
                    ->WaitFor([&](const test::Received& r) {
                        return r.topic == Topic("launchers") && json::parse(r.payload).size() == count;
                    })
                    .topic.empty();
    };
    const std::string node = usb.Plug();
    const std::string id = usb.PortPath(node);
    ASSERT_TRUE(listed(4)) << "the list did not follow";
    ASSERT_NO_FATAL_FAILURE(ReadLauncherList());
    EXPECT_EQ(nodes.at(id), node);
    const std::string config = "homeassistant/button/desk/" + id + "_fire/config";
    test::Received announced = probe->WaitFor([&](const test::Received& r) { return r.topic == config; });
    // Searched with its quotes, so the topic must be a whole JSON string and not the beginning of
    // a longer one.
    EXPECT_NE(announced.payload.find("\"" + Topic(id + "/set") + "\""), std::string::npos);
    EXPECT_EQ(Command(id, {{"command", "fire"}}, "new")["result"], "delivered");
    EXPECT_EQ(Received(id), Words{"fire"});

    usb.Unplug(node);
    ASSERT_TRUE(listed(3)) << "the list did not follow";
    // Withdrawn one config at a time, in no order the test may rely on: wait for them all.
    for (const char* word :
         {"left-up", "up", "right-up", "left", "stop", "right", "left-down", "down", "right-down", "fire"}) {
        const std::string button = "homeassistant/button/desk/" + id + "_" + word + "/config";
        // An empty retained payload is how MQTT deletes a retained message, so this is what the
        // withdrawal of a button looks like to a client that is already subscribed.
        EXPECT_FALSE(probe->WaitFor(button, "").topic.empty()) << button << " stayed";
    }
    // The live probe saw the empty payloads go by; a new subscriber shows what the broker still
    // holds. Nothing is expected, so the wait runs its full 300 ms.
    test::MqttProbe late(broker->Port(), {"homeassistant/#"});
    test::Received stale = late.WaitFor(
        [&](const test::Received& r) { return r.topic.find("/" + id + "_") != std::string::npos; },
        std::chrono::milliseconds(300));
    EXPECT_FALSE(stale.retained) << "a withdrawn config is still retained: " << stale.topic << " "
                                 << stale.payload << "\n"
                                 << bridge->Log();
    // The list has followed the unplugging by now, so the answer is "no-such-launcher" and not
    // "gone".
    EXPECT_EQ(Command(id, {{"command", "fire"}}, "gone")["result"], "no-such-launcher");
}

TEST_F(EndToEnd, ParkAndAimUseTheNodesStoredTargetsAndANewerCommandCutsThemShort)
{
    // The bridge's own store, as the user it runs as keeps it.
    const std::string config = broker->Dir() + "/config";
    // Set before StartBridge, because the child takes a copy of the environment when it starts and
    // later changes here would not reach it.
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ASSERT_EQ(system(("mkdir -p '" + config + "/korvel'").c_str()), 0);
    auto store = [&](int parkMs) {
        std::ofstream(config + "/korvel/targets.conf")
            << "[settings]\npark-ms = " << parkMs << "\n\n[target door]\nright-ms = 150\nup-ms = 50\n";
    };
    store(5000);
    ASSERT_NO_FATAL_FAILURE(StartBridge());
    const std::string a = nodes.begin()->first;

    // A stop right after a long park ends the park there and then.
    probe->Publish(Topic(a + "/set"), json{{"command", "park"}, {"request", "park"}}.dump());
    // The park has begun once its first report, left+down, is there. It would last five seconds,
    // so the stop is sure to arrive in the middle of it.
    ASSERT_TRUE(test::WaitUntil([&] { return Received(a).size() == 1; }));
    EXPECT_EQ(Command(a, {{"command", "stop"}}, "stop")["result"], "delivered");
    json park = ResultFor(a, "park");
    EXPECT_EQ(park["result"], "delivered");
    EXPECT_NE(park["detail"].get<std::string>().find("ended early"), std::string::npos) << park;
    // Two stops: one ends the movement of the interrupted park, the other is the stop command
    // itself.
    EXPECT_EQ(Received(a), (Words{"left+down", "stop", "stop"}));

    store(150);
    usb.ClearOperations();
    json aimed = Command(a, {{"command", "aim"}, {"target", "door"}, {"fire", true}}, "aim");
    EXPECT_EQ(aimed["result"], "delivered") << aimed;
    EXPECT_EQ(aimed["command"], "aim");
    // Aiming first parks, left+down and stop, to start from a known corner. The target's 150 ms
    // right and 50 ms up then share a diagonal, and the longer axis goes on alone: right+up, stop,
    // right, stop. The fire asked for comes last.
    EXPECT_EQ(Received(a), (Words{"left+down", "stop", "right+up", "stop", "right", "stop", "fire"}));

    json unknown = Command(a, {{"command", "aim"}, {"target", "window"}}, "nowhere");
    EXPECT_EQ(unknown["result"], "invalid");
    EXPECT_NE(unknown["detail"].get<std::string>().find("window"), std::string::npos) << unknown;
    // Still the seven words from before: an unknown target is refused before the park that would
    // precede it.
    EXPECT_EQ(Received(a).size(), 7u);
}

TEST_F(EndToEnd, TheStoredTargetsAreRetainedAndFollowTheStore)
{
    const std::string config = broker->Dir() + "/config";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ASSERT_EQ(system(("mkdir -p '" + config + "/korvel'").c_str()), 0);
    auto store = [&](const std::string& text) {
        // Written beside and renamed, as korvelctl does: the bridge never reads half a file.
        std::ofstream(config + "/korvel/targets.new") << text;
        ASSERT_EQ(
            std::rename((config + "/korvel/targets.new").c_str(), (config + "/korvel/targets.conf").c_str()),
            0);
    };
    auto announced = [&](const json& expected) {
        test::Received got = probe->WaitFor([&](const test::Received& m) {
            // Parsing without exceptions turns a broken payload into a discarded value, which does
            // not equal the expected list, so the wait goes on. Comparing parsed values leaves the
            // order of the keys out of it.
            return m.topic == Topic("targets") && json::parse(m.payload, nullptr, false) == expected;
        });
        EXPECT_FALSE(got.topic.empty()) << "targets never became " << expected.dump() << "\n"
                                        << bridge->Log();
    };

    // No store yet: an empty list, so a page knows there are none.
    ASSERT_NO_FATAL_FAILURE(StartBridge());
    announced(json::array());

    store("[target door]\nright-ms = 1500\nup-ms = 400\n\n[target desk-lamp]\nright-ms = 20\nup-ms = 0\n"
          "launcher = 1-2\n");
    // The targets keep the order of the file, and one without a "launcher" line is announced with
    // null.
    const json both =
        json::array({{{"name", "door"}, {"launcher", nullptr}, {"right_ms", 1500}, {"up_ms", 400}},
                     {{"name", "desk-lamp"}, {"launcher", "1-2"}, {"right_ms", 20}, {"up_ms", 0}}});
    announced(both);

    // A store that no longer reads keeps what was announced; fixed, it is announced again.
    const std::size_t before = probe->Messages(Topic("targets")).size();
    store("[target door]\nright-ms = soon\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(600)); // three polls
    EXPECT_EQ(probe->Messages(Topic("targets")).size(), before);
    // The bad value stands in the second line of the file, and the log names the place as file and
    // line.
    EXPECT_NE(bridge->Log().find("targets.conf:2"), std::string::npos) << bridge->Log();
    store("[target door]\nright-ms = 10\nup-ms = 10\n");
    announced(json::array({{{"name", "door"}, {"launcher", nullptr}, {"right_ms", 10}, {"up_ms", 10}}}));

    // Retained: a client that comes later finds them.
    test::MqttProbe late(broker->Port(), {Topic("targets")});
    // This wait compares the payload as text, so the keys are written without spaces and in
    // alphabetical order, as the JSON library prints them.
    EXPECT_TRUE(
        late.WaitFor(Topic("targets"), R"([{"launcher":null,"name":"door","right_ms":10,"up_ms":10}])")
            .retained);
}

TEST_F(EndToEnd, DiscoveryConfigsGoOutAgainOnlyWhenTheyChange)
{
    ASSERT_NO_FATAL_FAILURE(StartBridge());
    auto config = [](const std::string& id) { return "homeassistant/button/desk/" + id + "_fire/config"; };
    // Each launcher's fire button must have been announced before one is unplugged, or a late
    // first announcement could be taken for a repeated one.
    ASSERT_TRUE(test::WaitUntil([&] {
        for (const auto& [id, node] : nodes) {
            if (probe->Messages(config(id)).empty()) {
                return false;
            }
        }
        return true;
    }));
    // The first listed goes: the others move up a place, their buttons stay as they were.
    json list = json::parse(probe->Messages(Topic("launchers")).back().payload);
    // Removing the first entry gives the others new indexes, so a config that depended on the
    // index would change and go out again.
    const std::string first = list[0]["id"];
    usb.Unplug(nodes.at(first));
    ASSERT_FALSE(probe
                     ->WaitFor([&](const test::Received& r) {
                         return r.topic == Topic("launchers") && json::parse(r.payload).size() == 2;
                     })
                     .topic.empty());
    EXPECT_FALSE(probe->WaitFor(config(first), "").topic.empty()) << "its buttons stayed";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (const auto& [id, node] : nodes) {
        // The unplugged one is left out because its topic has had two messages, the config and the
        // empty payload that withdrew it.
        if (id != first) {
            EXPECT_EQ(probe->Messages(config(id)).size(), 1u) << id << " announced again";
        }
    }
}

TEST_F(EndToEnd, DiscoveryGivesEachLauncherItsButtonsUnlessSwitchedOff)
{
    ASSERT_NO_FATAL_FAILURE(StartBridge());
    const std::string a = nodes.begin()->first;
    ASSERT_TRUE(test::WaitUntil([&] {
        std::size_t configs = 0;
        for (const std::string& word : {"left", "right", "up", "down", "left-up", "right-up", "left-down",
                                        "right-down", "stop", "fire"}) {
            // Ten words with one config each make 10. The sum must be exact, so a button announced
            // twice fails the test as well.
            configs += probe->Messages("homeassistant/button/desk/" + a + "_" + word + "/config").size();
        }
        return configs == 10;
    }));
    json config = json::parse(probe->Messages("homeassistant/button/desk/" + a + "_fire/config")[0].payload);
    EXPECT_EQ(config["command_topic"], Topic(a + "/set"));
    EXPECT_EQ(config["payload_press"], "fire");
    EXPECT_EQ(config["availability_topic"], Topic("status"));
    std::string entity = "button.korvel_desk_" + a + "_fire";
    std::replace(entity.begin(), entity.end(), '-', '_');
    // The first seven characters are "button.", whose dot has to stay. Dashes are replaced
    // everywhere and dots after that point: port 1-1.2 would give button.korvel_desk_1_1_2_fire.
    std::replace(entity.begin() + 7, entity.end(), '.', '_');
    EXPECT_EQ(config["default_entity_id"], entity);
    EXPECT_FALSE(config.contains("object_id")) << "no longer read by Home Assistant";
    // Pressing the button is publishing its payload to its topic.
    probe->Publish(config["command_topic"], config["payload_press"]);
    ASSERT_TRUE(test::WaitUntil([&] { return Received(a) == Words{"fire"}; }));

    bridge->Signal(SIGTERM);
    // 0 means that the bridge handled SIGTERM and left by itself; killed by the signal, it would
    // give 128 + 15 = 143.
    EXPECT_EQ(bridge->Wait(), 0);
    // Without discovery nothing new goes under homeassistant/.
    StartBroker();
    ASSERT_NO_FATAL_FAILURE(StartBridge({"--no-discovery"}));
    test::MqttProbe ha(broker->Port(), {"homeassistant/#"});
    EXPECT_EQ(probe->Messages(Topic("status")).size(), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // retained ones would have come by now
    EXPECT_TRUE(ha.Messages("homeassistant/button/desk/" + a + "_fire/config").empty());
}

} // namespace
