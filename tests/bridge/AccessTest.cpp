// korvel-mqtt on a broker that wants a password and confines each client
// with the ACL we ship as an example.
#include "BridgeFixture.h"

#include <fstream>
#include <iterator>

namespace {

using test::json;
using test::Words;

// Adds the user to the password file, or replaces the entry when the name is already there, which
// the refused-credentials test relies on. A failed ASSERT here leaves only this function, so the
// caller runs on.
void AddUser(const std::string& file, const std::string& user, const std::string& password)
{
    // The shell takes the single-quoted parts literally: a password may hold spaces but no single
    // quote, and the user name, unquoted, must be one plain word.
    std::string command =
        "env -u LD_PRELOAD mosquitto_passwd -b '" + file + "' " + user + " '" + password + "'";
    // Without its -c option the tool updates an existing file, and -c would wipe the users added
    // before, so an empty file is made the first time only.
    if (access(file.c_str(), F_OK) != 0) {
        std::ofstream{file};
    }
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// These tests build bridge and probe themselves, because the base's StartBridge connects its probe
// without a user name, which this broker turns away.
class Access : public test::BridgeFixture {
protected:
    void SetUp() override
    {
        usb.AddLaunchers(1);
        // Made with an empty configuration just to get its directory: the configuration has to
        // name files that live there, so it is set afterwards, before Start.
        broker = std::make_unique<test::Broker>("");
        passwords = broker->Dir() + "/passwd";
        acl = broker->Dir() + "/acl";
        AddUser(passwords, "desk", kDeskPassword);
        AddUser(passwords, "operator", "op-pass");
        AddUser(passwords, "stranger", "str-pass");
        AddUser(passwords, "homeassistant", "ha-pass");
        std::ifstream shipped(EXAMPLE_ACL);
        std::string example((std::istreambuf_iterator<char>(shipped)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(example.empty()) << EXAMPLE_ACL;
        // Rules here are added for operator and stranger only; what desk and homeassistant may do
        // rests on the shipped example alone. The leading newline keeps "user operator" on its own
        // line even if the example ends without one. The temporary stream closes at the semicolon,
        // so the file is complete before the broker starts.
        std::ofstream(acl) << example
                           << "\nuser operator\ntopic readwrite korvel/desk/+/set\ntopic read korvel/#\n"
                           << "user stranger\ntopic read korvel/#\n";
        broker->SetConfig("allow_anonymous false\npassword_file " + passwords + "\nacl_file " + acl + "\n");
        broker->Start();
        passwordFile = broker->Dir() + "/bridge-password";
    }
    void WriteBridgePassword(const std::string& password) { std::ofstream(passwordFile) << password << "\n"; }

    static constexpr const char* kDeskPassword = "correct horse battery";
    std::string passwords, acl, passwordFile;
};

TEST_F(Access, OnlyTheRightClientsGetInAndOnlyThoseWithRightsSteer)
{
    WriteBridgePassword(kDeskPassword);
    bridge = std::make_unique<test::BridgeProcess>(
        BridgeArgs({"--username", "desk", "--password-file", passwordFile}));
    EXPECT_THROW(test::MqttProbe(broker->Port(), {"korvel/#"}), std::runtime_error) << "anonymous got in";
    EXPECT_THROW(test::MqttProbe(broker->Port(), {"korvel/#"}, "operator", "wrong"), std::runtime_error);
    // Kept in the fixture's probe, since ReadLauncherList and Command work through it.
    probe = std::make_unique<test::MqttProbe>(broker->Port(), std::vector<std::string>{"korvel/#"},
                                              "operator", "op-pass");
    ASSERT_FALSE(probe->WaitFor(Topic("status"), "online").topic.empty()) << bridge->Log() << broker->Log();
    ASSERT_NO_FATAL_FAILURE(ReadLauncherList());
    const std::string a = nodes.begin()->first;

    test::MqttProbe stranger(broker->Port(), {"korvel/#"}, "stranger", "str-pass");
    stranger.PublishAndWait(Topic(a + "/set"), "fire"); // the broker drops it
    EXPECT_EQ(Command(a, {{"command", "stop"}}, "operator")["result"], "delivered");
    // The stranger published first, so a "fire" let through would show up as an extra word beside
    // "stop"; waiting for the operator's result gives it time to arrive.
    EXPECT_EQ(Received(a), Words{"stop"});
    EXPECT_EQ(bridge->Log().find(kDeskPassword), std::string::npos);
}

TEST_F(Access, HomeAssistantSeesTheButtonsAndItsOwnStatusGetsThrough)
{
    WriteBridgePassword(kDeskPassword);
    bridge = std::make_unique<test::BridgeProcess>(
        BridgeArgs({"--username", "desk", "--password-file", passwordFile}));
    test::MqttProbe ha(broker->Port(), {"homeassistant/#", "korvel/#"}, "homeassistant", "ha-pass");
    EXPECT_FALSE(ha.WaitFor([](const test::Received& r) {
                       return r.topic.rfind("homeassistant/button/desk/", 0) == 0;
                   }).topic.empty())
        << bridge->Log() << broker->Log();
    // Its birth message, which it waits for to know the broker took it.
    ha.Publish("homeassistant/status", "online", true);
    // A broker can drop a forbidden publish without telling the sender, so getting the message
    // back is the proof that this user may both write and read the topic.
    EXPECT_FALSE(ha.WaitFor("homeassistant/status", "online").topic.empty()) << broker->Log();
}

TEST_F(Access, WrongCredentialsAreRefusedAndTheBridgeSaysSoAndKeepsTrying)
{
    WriteBridgePassword("not the password");
    bridge = std::make_unique<test::BridgeProcess>(
        BridgeArgs({"--username", "desk", "--password-file", passwordFile}));
    EXPECT_TRUE(bridge->WaitForLog("refused")) << bridge->Log();
    EXPECT_NE(bridge->Log().find("--password-file"), std::string::npos) << bridge->Log();
    // It keeps trying, and says so once, not at every try.
    EXPECT_TRUE(test::WaitUntil([&] {
        // Attempts are counted in the broker's log because the bridge reports the refusal just
        // once. The first match shows a refusal, the second that the bridge came back.
        const std::string log = broker->Log();
        std::size_t tries = 0;
        for (std::size_t at = log.find("disconnected, not authorised"); at != std::string::npos;
             at = log.find("disconnected, not authorised", at + 1)) {
            ++tries;
        }
        return tries >= 2;
    })) << broker->Log();
    const std::string said = bridge->Log();
    // First and last match at the same position means exactly one; that there is one at all was
    // established by the wait above.
    EXPECT_EQ(said.find("refused"), said.rfind("refused")) << said;
    EXPECT_EQ(bridge->Log().find("not the password"), std::string::npos);

    // The broker comes to accept that password: the next try gets in.
    AddUser(passwords, "desk", "not the password");
    // The running broker goes by the entries it has loaded, so the changed file counts only after
    // a reload.
    broker->Reload();
    probe = std::make_unique<test::MqttProbe>(broker->Port(), std::vector<std::string>{"korvel/#"},
                                              "operator", "op-pass");
    // The status is retained, so it makes no difference whether the bridge gets in before or after
    // this probe subscribes.
    EXPECT_FALSE(probe->WaitFor(Topic("status"), "online").topic.empty()) << bridge->Log();
}

} // namespace
