// A mosquitto of the test's own on a free loopback port, with a
// mosquitto.conf written for it; it can be killed and started again on the
// same port.
#pragma once

#include <string>
#include <sys/types.h>

namespace test {

class Broker {
public:
    // extraConfig: lines after the listener, e.g. "password_file /tmp/x".
    // Without any, anonymous clients may do everything.
    explicit Broker(std::string extraConfig = "allow_anonymous true\n");
    ~Broker();
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    void SetConfig(std::string extraConfig) { extraConfig_ = std::move(extraConfig); }
    void Start();  // returns once it takes connections
    void Kill();   // SIGKILL, and reaped
    void Reload(); // SIGHUP: mosquitto reads its password and ACL files again
    // SIGSTOP and SIGCONT: its connections stay open and it answers nothing,
    // as a broker behind a dead network does.
    void Freeze();
    void Thaw();
    int Port() const { return port_; }
    std::string Log() const;                        // what mosquitto wrote, for failure messages
    const std::string& Dir() const { return dir_; } // a scratch directory for the test's files

private:
    bool StartOn(int port);

    std::string extraConfig_;
    std::string dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

} // namespace test
