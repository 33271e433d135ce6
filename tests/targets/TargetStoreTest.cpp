// The targets file: what a person may write into it, what is refused and
// where, and that a write cut short never costs the file that was there.
#include "TargetStore.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using korvel::tools::AimTarget;
using korvel::tools::TargetStore;

// Gives the file's text as it stands, line ends included; a file that cannot be opened gives an
// empty string, so comparing it with expected text fails instead of crashing.
std::string Slurp(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each test gets a fresh directory that is removed with everything in it, so saved files and the
// leftovers of a killed writer cannot reach another test.
class TargetStoreFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A local array, because mkdtemp writes the chosen name over the X's in place; the
        // finished path is copied to dir afterwards.
        char pattern[] = "/tmp/korvel-targets-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string dir;
};

// Takes in one file what hand editing brings: CRLF, both comment signs, blank lines, tabs, uneven
// spacing, and keys in either order. The times 0 and 3600000 are the two ends of the accepted
// range.
TEST(TargetStoreFormat, AHandWrittenFileReadsAsMeantAndSurvivesARewrite)
{
    const std::string text = "# my desk\r\n"
                             "  ; another comment\n"
                             "\n"
                             "[settings]\n"
                             "park-ms=4500\n"
                             "[target door]\n"
                             "\tup-ms   =  0 \n"
                             "right-ms = 3600000\n"
                             "[ target   build_Monitor-2 ]\n"
                             "right-ms = 250\n"
                             "up-ms = 1200\n"
                             "launcher = 3-10.2.1\n";
    TargetStore store;
    std::string error;
    ASSERT_TRUE(korvel::tools::ParseTargetStore(text, "t.conf", &store, &error)) << error;
    EXPECT_EQ(store.parkMs, 4500);
    ASSERT_EQ(store.targets.size(), 2u);
    EXPECT_EQ(store.targets[0].name, "door");
    EXPECT_EQ(store.targets[0].rightMs, 3600000);
    EXPECT_EQ(store.targets[0].upMs, 0);
    EXPECT_EQ(store.targets[0].launcher, "");
    EXPECT_EQ(store.targets[1].name, "build_Monitor-2");
    EXPECT_EQ(store.targets[1].launcher, "3-10.2.1");

    // The rewrite is compared as formatted text with formatted text, not with the original, whose
    // comments and spacing are no part of the comparison.
    TargetStore again;
    ASSERT_TRUE(
        korvel::tools::ParseTargetStore(korvel::tools::FormatTargetStore(store), "t.conf", &again, &error))
        << error;
    EXPECT_EQ(korvel::tools::FormatTargetStore(again), korvel::tools::FormatTargetStore(store));
    // Two formatted texts would still agree if a key were lost from both, so one value is followed
    // through the whole trip.
    EXPECT_EQ(again.targets[1].upMs, 1200);
}

TEST(TargetStoreFormat, EachMalformedLineIsNamedByFileAndLineAndNothingIsTaken)
{
    // The line counts from 1; says is a fragment that may stand anywhere in the message after the
    // file and line.
    struct Case {
        const char* text;
        int line;
        const char* says;
    };
    const Case cases[] = {
        {"right-ms = 5\n", 1, "before any [section]"},
        {"[target a]\nright-ms 5\nup-ms = 1\n", 2, "expected"},
        {"[target a\n", 1, "ends with ']'"},
        {"[targets a]\n", 1, "unknown section"},
        {"[target]\n", 1, "unknown section"},
        {"[target a b]\n", 1, "bad target name"},
        {"[target caf\xc3\xa9]\n", 1, "bad target name"},
        {"[target a]\nright-ms = 1\nup-ms = 1\n[target a]\n", 4, "appears twice (first on line 1)"},
        {"[settings]\n[settings]\n", 2, "[settings] appears twice"},
        {"[target a]\nright-ms = 1\nright-ms = 2\nup-ms = 1\n", 3, "'right-ms' appears twice"},
        {"[target a]\nrigth-ms = 1\n", 2, "unknown key 'rigth-ms'"},
        {"[settings]\nright-ms = 1\n", 2, "unknown key 'right-ms' in [settings]"},
        {"[target a]\nright-ms = -1\n", 2, "0 to 3600000"},
        {"[target a]\nright-ms = 3600001\n", 2, "0 to 3600000"},
        {"[target a]\nright-ms = 1.5\n", 2, "0 to 3600000"},
        {"[target a]\nright-ms = 99999999999999999999\n", 2, "0 to 3600000"},
        {"[target a]\nright-ms =\n", 2, "0 to 3600000"},
        {"[target a]\nright-ms = 12 ms\n", 2, "0 to 3600000"},
        {"[settings]\npark-ms = 0\n", 2, "park-ms takes 1 to"},
        {"[target a]\nlauncher = 001/003\n", 2, "port path"},
        {"[target a]\nlauncher = 1-\n", 2, "port path"},
        {"[target a]\nlauncher = 1-1..2\n", 2, "port path"},
        // A missing time is blamed on the header that opened the target.
        {"# x\n[target a]\nright-ms = 1\n[target b]\nright-ms = 1\nup-ms = 1\n", 2, "lacks up-ms"},
        {"[target a]\nup-ms = 1\n", 1, "lacks right-ms"},
    };
    for (const Case& c : cases) {
        TargetStore store;
        // A marker that none of the texts sets: if it is no longer 77 after the refusal, the
        // parser wrote to the caller's store before it had accepted the whole file.
        store.parkMs = 77;
        std::string error;
        EXPECT_FALSE(korvel::tools::ParseTargetStore(c.text, "/x/targets.conf", &store, &error)) << c.text;
        const std::string where = "/x/targets.conf:" + std::to_string(c.line) + ": ";
        // With a start position of 0, rfind can match only at the very beginning, so this demands
        // the prefix, for example "/x/targets.conf:2: ".
        EXPECT_EQ(error.rfind(where, 0), 0u) << c.text << " -> " << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.text << " -> " << error;
        EXPECT_EQ(store.parkMs, 77) << "a refused file changed the store: " << c.text;
    }
}

// Names are checked byte by byte in effect: an accented letter is two UTF-8 bytes, and neither is
// allowed. Spaces at the ends are refused here too, though the parser accepts them around a name
// inside a header.
TEST(TargetStoreFormat, NamesAndPortPaths)
{
    for (const char* good : {"a", "Z", "0", "door", "build-monitor_2", "---"}) {
        EXPECT_TRUE(korvel::tools::IsTargetName(good)) << good;
    }
    for (const char* bad : {"", " door", "door ", "a.b", "a/b", "a=b", "[a]", "caf\xc3\xa9", "a\tb"}) {
        EXPECT_FALSE(korvel::tools::IsTargetName(bad)) << bad;
    }
    for (const char* good : {"1-1", "1-1.4", "3-10.2.1", "12-255"}) {
        EXPECT_TRUE(korvel::tools::IsPortPath(good)) << good;
    }
    // Near misses of the accepted form: a missing number on either side of the dash, an empty or
    // trailing dotted part, a trailing space, and port 0, although 255 passes above.
    for (const char* bad :
         {"", "1", "1-", "-1", "1-1.", "1-.1", "a-1", "1-1.x", "001/003", "1-1 ", "usb1", "1-0"}) {
        EXPECT_FALSE(korvel::tools::IsPortPath(bad)) << bad;
    }
}

// The environment belongs to the whole process, so each case sets or unsets XDG_CONFIG_HOME and
// sets HOME itself; none depends on what the case before left behind.
TEST(TargetStorePath, FollowsXdgConfigHomeElseHome)
{
    struct Case {
        const char* xdg; // nullptr: unset
        const char* home;
        const char* path;
    };
    const Case cases[] = {
        {"/cfg", "/home/u", "/cfg/korvel/targets.conf"},
        {nullptr, "/home/u", "/home/u/.config/korvel/targets.conf"},
        {"", "/home/u", "/home/u/.config/korvel/targets.conf"},
        {"relative/cfg", "/home/u", "/home/u/.config/korvel/targets.conf"}, // XDG: ignore relative paths
    };
    for (const Case& c : cases) {
        // Unset and empty are separate cases that must lead to the same path, and setenv has no
        // way to express unset.
        if (c.xdg != nullptr) {
            setenv("XDG_CONFIG_HOME", c.xdg, 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
        setenv("HOME", c.home, 1);
        EXPECT_EQ(korvel::tools::DefaultTargetStorePath(), c.path) << (c.xdg ? c.xdg : "(unset)");
    }
}

TEST_F(TargetStoreFile, SavingMakesTheDirectoryAndLoadingAMissingFileIsAnEmptyStore)
{
    // Neither deep nor korvel exists yet: loading must take that for an empty store, and saving
    // must create both levels.
    const std::string path = dir + "/deep/korvel/targets.conf";
    TargetStore store;
    std::string error;
    ASSERT_TRUE(korvel::tools::LoadTargetStore(path, &store, &error)) << error;
    EXPECT_TRUE(store.targets.empty());

    store.Put(AimTarget{"door", 100, 200, ""});
    store.Put(AimTarget{"desk", 1, 2, "1-2"});
    store.Put(AimTarget{"door", 300, 400, "1-1"}); // replaces, keeps its place
    ASSERT_TRUE(korvel::tools::SaveTargetStore(path, store, &error)) << error;

    TargetStore loaded;
    ASSERT_TRUE(korvel::tools::LoadTargetStore(path, &loaded, &error)) << error;
    // Three Puts under two names leave two targets; door still comes first but has the values of
    // its second Put.
    ASSERT_EQ(loaded.targets.size(), 2u);
    EXPECT_EQ(loaded.targets[0].name, "door");
    EXPECT_EQ(loaded.targets[0].rightMs, 300);
    EXPECT_EQ(loaded.targets[0].launcher, "1-1");
    // The first call finds door and the second finds nothing by that name, which is reported as
    // false.
    EXPECT_TRUE(loaded.Remove("door"));
    EXPECT_FALSE(loaded.Remove("door"));
    EXPECT_EQ(loaded.Find("door"), nullptr);
}

// The kill runs in a forked child, so the test process survives to look at what is on disk.
// SIGKILL cannot be caught, so the writer gets no chance to clean up.
TEST_F(TargetStoreFile, AWriterKilledBeforeItsRenameLeavesTheOldFileWhole)
{
    const std::string path = dir + "/targets.conf";
    TargetStore old;
    old.Put(AimTarget{"door", 100, 200, ""});
    std::string error;
    ASSERT_TRUE(korvel::tools::SaveTargetStore(path, old, &error)) << error;
    const std::string before = Slurp(path);

    // With 2000 more targets the new text is far longer than the old one, so even a partly written
    // file in the old one's place would show in the comparison.
    TargetStore bigger = old;
    for (int i = 0; i < 2000; ++i) {
        bigger.Put(AimTarget{"t" + std::to_string(i), i, i, "1-1"});
    }
    const pid_t writer = fork();
    if (writer == 0) {
        std::string childError;
        korvel::tools::SaveTargetStore(path, bigger, &childError, [] { raise(SIGKILL); });
        // Ends the child without running the exit handlers or flushing the buffers it inherited
        // from the test process.
        _exit(0); // not reached when the hook runs
    }
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    // If the save gave up before reaching the hook, the old file would be untouched as well and
    // the test would prove nothing; death by this signal shows the hook ran.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer was not cut short";

    EXPECT_EQ(Slurp(path), before);
    TargetStore loaded;
    ASSERT_TRUE(korvel::tools::LoadTargetStore(path, &loaded, &error)) << error;
    EXPECT_EQ(loaded.targets.size(), 1u);

    // The next write goes through despite the leftover of the killed one.
    ASSERT_TRUE(korvel::tools::SaveTargetStore(path, bigger, &error)) << error;
    ASSERT_TRUE(korvel::tools::LoadTargetStore(path, &loaded, &error)) << error;
    // All 2001 targets, door included, must come back.
    EXPECT_EQ(loaded.targets.size(), bigger.targets.size());
}

// A config file kept in a dotfiles checkout and linked into ~/.config.
TEST_F(TargetStoreFile, ASymlinkedFileIsWrittenWhereItPointsAndStaysALink)
{
    std::filesystem::create_directories(dir + "/dotfiles/korvel");
    std::filesystem::create_directories(dir + "/config/korvel");
    const std::string real = dir + "/dotfiles/korvel/targets.conf";
    const std::string link = dir + "/config/korvel/targets.conf";
    // A relative link is resolved from the folder that holds it: two levels up from config/korvel
    // is dir, and from there the path leads to real.
    std::filesystem::create_symlink("../../dotfiles/korvel/targets.conf", link); // dangling until written

    TargetStore store;
    store.Put(AimTarget{"door", 100, 200, ""});
    std::string error;
    for (int write = 0; write < 2; ++write) { // creating the file, then replacing it
        // The time goes from 0 to 1 between the passes, so a second save that left the first text
        // in place would be noticed.
        store.Put(AimTarget{"desk", write, 2, ""});
        ASSERT_TRUE(korvel::tools::SaveTargetStore(link, store, &error)) << error;
        // Looks at the link itself, not at its target: renaming a new file onto this path would
        // turn it into a regular file and leave the dotfiles copy behind.
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        EXPECT_EQ(Slurp(real), korvel::tools::FormatTargetStore(store));
    }
}

// The distinction protects the user's targets: a caller that took an unreadable file for an empty
// one could save over it.
TEST_F(TargetStoreFile, AFileThatCannotBeReadOrWrittenIsAnErrorNotAnEmptyStore)
{
    TargetStore store;
    std::string error;
    // Linux lets a directory be opened for reading and fails only the read, so a check of the open
    // alone would not be enough.
    EXPECT_FALSE(korvel::tools::LoadTargetStore(dir, &store, &error)); // a directory
    EXPECT_NE(error.find(dir), std::string::npos) << error;

    const std::string blocker = dir + "/file";
    // The temporary stream closes at the end of the statement. A regular file as parent folder
    // stops even root, which a permission bit would not.
    std::ofstream(blocker) << "x";
    EXPECT_FALSE(korvel::tools::SaveTargetStore(blocker + "/targets.conf", store, &error));
    EXPECT_NE(error.find(blocker), std::string::npos) << error;
}

} // namespace
