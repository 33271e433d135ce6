// korvel-mqtt that cannot get in: each cause gets a line of its own that
// says what to change. The certificates are made here, by openssl.
#include "BridgeFixture.h"

#include <cstdlib>
#include <fstream>

namespace {

using namespace std::chrono_literals;

// A CA, a second one, broker certificates from the first (one for
// 127.0.0.1, one for another name) and a client certificate from the second.
class Certificates {
public:
    explicit Certificates(const std::string& dir) : dir_(dir)
    {
        // The temporary stream is closed at the end of the statement, so the extension file is
        // complete on disk before openssl reads it.
        std::ofstream(dir + "/ip.ext") << "subjectAltName=IP:127.0.0.1\n";
        std::ofstream(dir + "/name.ext") << "subjectAltName=DNS:elsewhere.test\n";
        Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
            "/CN=TestCA "
            "-keyout ca.key -out ca.crt");
        Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
            "/CN=OtherCA "
            "-keyout other.key -out other.crt");
        std::ofstream(dir + "/client.ext") << "extendedKeyUsage=clientAuth\n";
        for (const std::string n : {"ip", "name", "client"}) {
            // The client certificate comes from the second CA, while the listener's cafile names
            // the first. That mismatch is what makes the broker refuse it.
            const std::string ca = n == "client" ? "other" : "ca";
            Run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=" + n +
                " -keyout " + n + ".key -out " + n + ".csr");
            Run("openssl x509 -req -in " + n + ".csr -CA " + ca + ".crt -CAkey " + ca +
                ".key -CAcreateserial -days 2 " + "-extfile " + n + ".ext -out " + n + ".crt");
        }
    }
    std::string Path(const std::string& file) const { return dir_ + "/" + file; }
    // The listener's lines for mosquitto, with the certificate named.
    std::string Listener(const std::string& name) const
    {
        // The bare lines follow the "listener" line that Broker writes, and they end in a newline
        // so that "require_certificate true" can be appended.
        return "allow_anonymous true\ncafile " + Path("ca.crt") + "\ncertfile " + Path(name + ".crt") +
               "\nkeyfile " + Path(name + ".key") + "\n";
    }
    bool Made() const { return made_; }

private:
    void Run(const std::string& command)
    {
        // The commands run inside the scratch directory, so they can use bare file names. openssl
        // is started without the test's preload, as it has no use for virtual USB devices.
        const std::string line = "cd '" + dir_ + "' && env -u LD_PRELOAD " + command + " >/dev/null 2>&1";
        // After the first failure the && skips the remaining commands, and made_ stays false for
        // Made() to report.
        made_ = made_ && std::system(line.c_str()) == 0;
    }
    std::string dir_;
    bool made_ = true;
};

class ConnectionFailures : public test::BridgeFixture {
protected:
    void SetUp() override { usb.AddLaunchers(1); }
};

TEST_F(ConnectionFailures, EachCauseIsNamedOnceWhileItKeepsTrying)
{
    StartBroker(); // for its scratch directory, and as the plain broker
    Certificates certs(broker->Dir());
    ASSERT_TRUE(certs.Made());
    struct Case {
        const char* what;
        std::string listener; // empty: the plain broker
        std::vector<std::string> tls;
        const char* said;
    };
    // Each case gives a piece of the log line that tells its cause from the others. The first one
    // succeeds: it shows that the certificates work, so the later failures come from what each
    // case changes.
    const Case cases[] = {
        {"the right CA and name", certs.Listener("ip"), {"--cafile", certs.Path("ca.crt")}, "connected to"},
        {"a CA that signed nothing of it",
         certs.Listener("ip"),
         {"--cafile", certs.Path("other.crt")},
         "failed verification against --cafile"},
        {"a certificate for another name",
         certs.Listener("name"),
         {"--cafile", certs.Path("ca.crt")},
         "host name mismatch"},
        {"no client certificate for a broker that wants one",
         certs.Listener("ip") + "require_certificate true\n",
         {"--cafile", certs.Path("ca.crt")},
         "wants a client certificate"},
        {"a client certificate the broker does not trust",
         certs.Listener("ip") + "require_certificate true\n",
         {"--cafile", certs.Path("ca.crt"), "--cert", certs.Path("client.crt"), "--key",
          certs.Path("client.key")},
         "refused our client certificate"},
        {"plain to a TLS port", certs.Listener("ip"), {}, "does it want TLS? (give --cafile)"},
        {"TLS to a plain port", "", {"--cafile", certs.Path("ca.crt")}, "is it a plain MQTT port?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built for each case but started just when the case has listener lines; otherwise the
        // fixture's plain broker is the target. It is declared before the bridge, so the bridge is
        // gone before its broker is killed.
        test::Broker tls(c.listener);
        const test::Broker* target = broker.get();
        if (!c.listener.empty()) {
            tls.Start();
            target = &tls;
        }
        std::vector<std::string> args = BridgeArgs(c.tls);
        // The second argument is the broker's address; it is replaced to point the bridge at this
        // case's broker.
        args[1] = "127.0.0.1:" + std::to_string(target->Port());
        test::BridgeProcess bridge(args);
        EXPECT_TRUE(bridge.WaitForLog(c.said, 1, 10s)) << bridge.Log() << target->Log();
    }
}

TEST_F(ConnectionFailures, NoBrokerListeningIsConnectionRefused)
{
    StartBroker();
    // A port that was in use a moment ago and has no listener now, so connecting to it is refused
    // at once instead of timing out.
    const int port = broker->Port();
    broker->Kill();
    std::vector<std::string> args = BridgeArgs();
    args[1] = "127.0.0.1:" + std::to_string(port);
    test::BridgeProcess bridge(args);
    EXPECT_TRUE(bridge.WaitForLog("connection refused by 127.0.0.1:" + std::to_string(port))) << bridge.Log();
    // Tried again and again, said once.
    std::this_thread::sleep_for(3500ms);
    const std::string log = bridge.Log();
    // The first and the last occurrence are at the same place just when there is a single one.
    // Both would also be npos with no line at all, which the wait above has already ruled out.
    EXPECT_EQ(log.find("connection refused"), log.rfind("connection refused")) << log;
}

} // namespace
