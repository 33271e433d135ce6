// korvel-mqtt's command line: what it refuses, and how.
#include "BridgeProcess.h"

#include <gtest/gtest.h>

namespace {

// Runs the bridge as a child process, one command line at a time, and judges it from outside by
// its exit status, standard output and standard error. Command lines to be refused sit in a table,
// each with a fragment that its error text must contain. Requests for help and version must
// succeed and print to standard output instead. The tests share no state and start no broker.
struct BadLine {
    std::vector<std::string> args;
    const char* message;
};

TEST(Options, BadCommandLinesExitTwoWithAMessageThatNamesTheProblem)
{
    // Where an option has a range, the rows sit just outside it: ports 0 and 65536 for 1..65535,
    // keepalive 4 and 3601 for 5 to 3600. Values with trailing characters, such as 12ab and 5s,
    // must be refused whole, not read up to the first letter. A new row should have one problem
    // only, or its fragment no longer shows which check refused it.
    const BadLine cases[] = {
        {{}, "--broker HOST[:PORT] is required"},
        {{"--node", "desk"}, "--broker"},
        {{"--broker"}, "--broker needs a value"},
        {{"--broker", "host:0"}, "port 1..65535"},
        {{"--broker", "host:65536"}, "port 1..65535"},
        {{"--broker", "host:12ab"}, "port 1..65535"},
        {{"--broker", ":1883"}, "HOST"},
        {{"--broker", "h", "--node", "a/b"}, "one topic level"},
        {{"--broker", "h", "--node", "a+"}, "one topic level"},
        {{"--broker", "h", "--node", "#"}, "one topic level"},
        {{"--broker", "h", "--node", ""}, "one topic level"},
        {{"--broker", "h", "--prefix", "a//b"}, "--prefix"},
        {{"--broker", "h", "--prefix", "korvel/#"}, "--prefix"},
        {{"--broker", "h", "--max-move", "0"}, "--max-move takes 1 to 3600000"},
        {{"--broker", "h", "--max-move", "-5"}, "--max-move takes"},
        {{"--broker", "h", "--max-move", "3600001"}, "--max-move takes"},
        {{"--broker", "h", "--poll", "10"}, "--poll takes 100 to 600000"},
        {{"--broker", "h", "--poll=abc"}, "--poll takes"},
        {{"--broker", "h", "--keepalive", "4"}, "--keepalive takes 5 to 3600 seconds"},
        {{"--broker", "h", "--keepalive", "3601"}, "--keepalive takes"},
        {{"--broker", "h", "--keepalive=5s"}, "--keepalive takes"},
        {{"--broker", "h", "--machine-id", ""}, "--machine-id takes"},
        {{"--broker", "h", "--machine-id", "two words"}, "--machine-id takes"},
        {{"--broker", "h", "--machine-id", "a/b"}, "--machine-id takes"},
        {{"--broker", "h", "--machine-id", std::string(65, 'f')}, "--machine-id takes"},
        {{"--broker", "h", "--password", "secret"}, "passwords go in a file"},
        {{"--broker", "h", "--password-file", "/etc/hostname"}, "goes with --username"},
        {{"--broker", "h", "--username", "u", "--password-file", "/nonexistent/pw"},
         "cannot read /nonexistent/pw"},
        {{"--broker", "h", "--cert", "c.pem", "--key", "k.pem"}, "go with --cafile"},
        {{"--broker", "h", "--cafile", "/etc/hostname", "--cert", "/etc/hostname"}, "go together"},
        {{"--broker", "h", "--cafile", "/nonexistent/ca.pem"}, "cannot read /nonexistent/ca.pem"},
        {{"--broker", "h", "--no-discovery=yes"}, "takes no value"},
        {{"--broker", "h", "--verbose"}, "unknown option: --verbose"},
        {{"--broker", "h", "desk"}, "unknown option: desk"},
    };
    // The checks are EXPECTs, so a row that fails does not keep the later rows from running.
    for (const BadLine& c : cases) {
        test::Finished run = test::RunBridge(c.args);
        // Rows have no names, so the argument list itself marks which one failed.
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("usage: korvel-mqtt"), std::string::npos);
        // A script that captures standard output must get nothing from a refused line; both the
        // message and the usage text belong on standard error.
        EXPECT_EQ(run.out, "");
    }
}

TEST(Options, HelpAndVersionGoToStandardOutput)
{
    test::Finished help = test::RunBridge({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* option :
         {"--broker", "--node", "--prefix", "--username", "--password-file", "--cafile", "--cert", "--key",
          "--no-discovery", "--max-move", "--poll", "--keepalive", "--machine-id"}) {
        // Each option is looked for on its own, so the help text can be reordered or reworded as
        // long as the name stays.
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    // The exit statuses the program uses, each named.
    for (const char* status :
         {"0  ended by a signal", "1  could not start", "2  usage error", "online from", "3  replaced"}) {
        EXPECT_NE(help.out.find(status), std::string::npos) << status << "\n" << help.out;
    }
    test::Finished version = test::RunBridge({"--version"});
    EXPECT_EQ(version.status, 0);
    // rfind from position 0 can match only at the very start, so this is a prefix test that leaves
    // the version itself open.
    EXPECT_EQ(version.out.rfind("korvel-mqtt ", 0), 0u) << version.out;
}

} // namespace
