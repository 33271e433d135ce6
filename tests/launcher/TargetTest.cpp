// Targets as users write them, and what they resolve to.
#include "Target.h"

#include <gtest/gtest.h>

namespace {

using korvel::AttachedLauncher;
using korvel::LauncherId;
using korvel::tools::Outcome;
using korvel::tools::ParseTarget;
using korvel::tools::Resolve;
using korvel::tools::Target;
using Kind = Target::Kind;

// Runs target texts through both stages without a device. ParseTarget turns a text into a Target
// or refuses it with a reason, and Resolve matches that Target against a list of attached
// launchers. The first test fixes the grammar and its limits. The second resolves parsed texts
// against the made-up list from ThreeAttached and compares bus and address pairs, the outcome and
// the message.
TEST(Target, ParsesEachKindAndRefusesEverythingElse)
{
    // Fields that a kind does not use must keep their defaults: "1-1" leaves index at 0 and id
    // empty, and "all" sets nothing but the kind and the text.
    struct Case {
        const char* text;
        Kind kind;
        int index;
        const char* portPath;
        LauncherId id;
    };
    const Case good[] = {
        {"0", Kind::Index, 0, "", {}},
        {"127", Kind::Index, 127, "", {}},
        {"007", Kind::Index, 7, "", {}},
        {"all", Kind::All, 0, "", {}},
        {"1-1", Kind::PortPath, 0, "1-1", {}},
        {"1-1.4", Kind::PortPath, 0, "1-1.4", {}},
        {"12-3.2.1.4.5.6.7", Kind::PortPath, 0, "12-3.2.1.4.5.6.7", {}},
        {"001/003", Kind::BusAddress, 0, "", {1, 3}},
        {"1/3", Kind::BusAddress, 0, "", {1, 3}},
        {"999/127", Kind::BusAddress, 0, "", {999, 127}},
    };
    for (const Case& c : good) {
        SCOPED_TRACE(c.text);
        const std::optional<Target> target = ParseTarget(c.text);
        ASSERT_TRUE(target.has_value());
        EXPECT_EQ(target->kind, c.kind);
        EXPECT_EQ(target->index, c.index);
        EXPECT_EQ(target->portPath, c.portPath);
        EXPECT_EQ(target->id, c.id);
        EXPECT_EQ(target->text, c.text);
    }

    // Many entries sit just past a limit that the good table reaches: 128 after 127, 1000/1 after
    // 999/127, and eight ports after a path of seven. "0128" shows that a leading zero is no way
    // round the range, although "007" is accepted.
    const char* bad[] = {
        "",
        "128",
        "0128",
        "-1",
        "+1",
        " 1",
        "1 ",
        "1x",
        "0x1",
        "ALL",
        "All",
        "all ",
        "99999999999",
        // port paths
        "1-",
        "-1",
        "1-0",
        "0-1",
        "1-1.",
        "1-.1",
        "1-1..2",
        "1-1.4-2",
        "1-256",
        "1-1.2.3.4.5.6.7.8",
        "1-1:1.1",
        "usb1",
        // bus/address
        "001/",
        "/003",
        "001/000",
        "000/003",
        "001/128",
        "1000/1",
        "001/003/1",
        "001/-3",
        "a/b",
        "001//003",
    };
    for (const char* text : bad) {
        std::string why;
        EXPECT_FALSE(ParseTarget(text, &why).has_value()) << "'" << text << "'";
        // Whichever form the text resembles, the reason has to mention the port path form, so even
        // a mistyped index gets that hint.
        EXPECT_NE(why.find("port path"), std::string::npos) << why;
    }
}

// "1-1" is a prefix of "1-1.4", so a lookup that compared only beginnings would pick the wrong
// launcher. The third has no path and can be found only by index, by address or through "all".
std::vector<AttachedLauncher> ThreeAttached()
{
    std::vector<AttachedLauncher> launchers(3);
    const char* ports[] = {"1-1", "1-1.4", ""}; // the third one sysfs does not know
    const LauncherId ids[] = {{1, 2}, {1, 5}, {2, 3}};
    for (int i = 0; i < 3; ++i) {
        launchers[i].index = i;
        launchers[i].portPath = ports[i];
        launchers[i].id = ids[i];
    }
    return launchers;
}

std::vector<LauncherId> Ids(const std::vector<AttachedLauncher>& launchers)
{
    std::vector<LauncherId> ids;
    for (const AttachedLauncher& launcher : launchers) {
        ids.push_back(launcher.id);
    }
    return ids;
}

TEST(Target, ResolvesToTheLaunchersItNamesOrSaysWhyNone)
{
    const std::vector<AttachedLauncher> attached = ThreeAttached();
    struct Case {
        const char* text;
        std::vector<LauncherId> ids; // empty: none
        const char* message;         // a piece of the message when none, else ""
    };
    // The addresses are chosen to catch half matches: 1/3 has a bus in use and an address in use,
    // but on different launchers (1/2 and 2/3), so it must find none.
    const Case cases[] = {
        {"1", {{1, 5}}, ""},
        {"all", {{1, 2}, {1, 5}, {2, 3}}, ""},
        {"1-1.4", {{1, 5}}, ""},
        {"1-1", {{1, 2}}, ""}, // not the launcher behind it at 1-1.4
        {"002/003", {{2, 3}}, ""},
        {"3", {}, "no launcher 3: 3 attached (0..2)"},
        {"1-1.5", {}, "no launcher at port 1-1.5"},
        {"1/3", {}, "no launcher at 001/003"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The parse result is dereferenced unchecked, so a text added to the table must be one
        // that ParseTarget accepts.
        const auto resolution = Resolve(*ParseTarget(c.text), attached);
        EXPECT_EQ(Ids(resolution.launchers), c.ids);
        EXPECT_EQ(resolution.outcome, c.ids.empty() ? Outcome::NoSuchLauncher : Outcome::Ok);
        if (c.ids.empty()) {
            EXPECT_NE(resolution.message.find(c.message), std::string::npos) << resolution.message;
        } else {
            EXPECT_EQ(resolution.message, "");
        }
    }
    // With nothing attached, "all" is a failure like a missing index, not a success that reached
    // zero launchers.
    for (const char* text : {"0", "all"}) {
        const auto none = Resolve(*ParseTarget(text), {});
        EXPECT_EQ(none.outcome, Outcome::NoSuchLauncher);
        EXPECT_EQ(none.message, "no launcher attached");
    }
}

} // namespace
