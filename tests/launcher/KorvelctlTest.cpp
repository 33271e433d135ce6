// korvelctl as a script uses it, against three virtual launchers.
#include "LauncherState.h"
#include "Scenario.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

std::string Drain(int fd)
{
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
        text.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    return text;
}

// Runs korvelctl; it inherits the preload and this process's testbed.
Result RunKorvelctl(std::vector<std::string> args)
{
    args.insert(args.begin(), KORVELCTL);
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    int out[2], err[2];
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    Result result;
    result.out = Drain(out[0]);
    result.err = Drain(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

class Korvelctl : public ::testing::Test {
protected:
    void SetUp() override
    {
        order = test::LauncherOrder(usb.AddLaunchers(3));
        usb.ClearOperations();
    }
    std::vector<std::string> Received(const std::string& node)
    {
        std::vector<std::string> words;
        for (const auto& report : test::Reports(usb, node)) {
            words.push_back(sim::DescribeReport(report));
        }
        return words;
    }
    sim::VirtualUsb usb;
    std::vector<std::string> order;
};

using Words = std::vector<std::string>;

TEST_F(Korvelctl, CountsAndSendsToTheTargetItNames)
{
    Result count = RunKorvelctl({"count"});
    EXPECT_EQ(count.status, 0);
    EXPECT_EQ(count.out, "3\n");

    EXPECT_EQ(RunKorvelctl({"right-down", "2"}).status, 0);
    EXPECT_EQ(RunKorvelctl({"fire"}).status, 0); // target 0 by default
    EXPECT_EQ(RunKorvelctl({"left", "all"}).status, 0);
    EXPECT_EQ(Received(order[0]), (Words{"fire", "left"}));
    EXPECT_EQ(Received(order[1]), (Words{"left"}));
    EXPECT_EQ(Received(order[2]), (Words{"right+down", "left"}));
}

TEST_F(Korvelctl, ForMovesThenStopsTheSameTarget)
{
    EXPECT_EQ(RunKorvelctl({"left-up", "1", "--for", "300"}).status, 0);
    EXPECT_EQ(RunKorvelctl({"--for=100", "up", "all"}).status, 0);

    EXPECT_EQ(Received(order[0]), (Words{"up", "stop"}));
    EXPECT_EQ(Received(order[1]), (Words{"left+up", "stop", "up", "stop"}));
    EXPECT_EQ(Received(order[2]), (Words{"up", "stop"}));
    std::vector<double> times;
    for (const sim::Operation& op : usb.Operations(order[1])) {
        if (sim::IsCommandReport(op)) {
            times.push_back(op.seconds);
        }
    }
    ASSERT_EQ(times.size(), 4u);
    EXPECT_GE(times[1] - times[0], 0.3) << "stopped before the time was up";
}

TEST_F(Korvelctl, ATargetPastTheCountSaysSoAndSendsNothing)
{
    Result r = RunKorvelctl({"up", "3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no launcher 3"), std::string::npos) << r.err;
    for (const std::string& node : order) {
        EXPECT_TRUE(Received(node).empty());
    }
}

TEST_F(Korvelctl, MalformedArgumentsPrintUsageExitTwoAndSendNothing)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"jump"},
        {"UP"},
        {"up", "128"},
        {"up", "-1"},
        {"up", "1x"},
        {"up", " 1"},
        {"up", "0x1"},
        {"up", "99999999999999999999"},
        {"up", "1", "2"},
        {"up", "--for"},
        {"up", "--for", "0"},
        {"up", "--for", "-5"},
        {"up", "--for", "12ms"},
        {"up", "--for", "3600001"},
        {"stop", "--for", "100"},
        {"fire", "0", "--for", "100"},
        {"count", "1"},
        {"count", "--for", "10"},
        {"--bogus"},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const auto& a : args) {
            shown += "'" + a + "' ";
        }
        Result r = RunKorvelctl(args);
        EXPECT_EQ(r.status, 2) << shown;
        EXPECT_NE(r.err.find("usage: korvelctl"), std::string::npos) << shown << r.err;
        EXPECT_TRUE(r.out.empty()) << shown;
    }
    for (const std::string& node : order) {
        EXPECT_TRUE(usb.Operations(node).empty()) << "a rejected command line reached " << node;
    }
}

TEST_F(Korvelctl, HelpAndVersion)
{
    Result help = RunKorvelctl({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("right-down"), std::string::npos);
    Result version = RunKorvelctl({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "korvelctl 1.6.0\n");
}

} // namespace
