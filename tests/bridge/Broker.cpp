/*
 * Runs a private mosquitto in a scratch directory and controls it with signals. Start picks a
 * loopback port, writes the configuration, forks, and returns when a trial connection succeeds.
 * The port is remembered from the first success on, so a Start after a Kill comes back where
 * clients expect it. pid_ is above zero just while there is a child to signal and reap, and the
 * signalling methods check it first.
 */
#include "Broker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <vector>

namespace test {

namespace {

// Binding to port 0 lets the kernel choose a free port, and getsockname reads the choice back. The
// port is released again before mosquitto takes it, so another process may get in between; that is
// why Start tries several.
int FreeLoopbackPort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

bool Accepts(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

} // namespace

Broker::Broker(std::string extraConfig) : extraConfig_(std::move(extraConfig))
{
    char pattern[] = "/tmp/korvel-broker-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("no scratch directory");
    }
    dir_ = pattern;
}

Broker::~Broker()
{
    Kill();
    if (std::system(("rm -rf '" + dir_ + "'").c_str()) != 0) {
        // only scratch files left behind
    }
}

void Broker::Start()
{
    if (port_ != 0) {
        // The same port again, as a restarted broker has; a moment after a
        // kill the port may still be settling.
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (StartOn(port_)) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        throw std::runtime_error("mosquitto did not start again on its port");
    }
    for (int attempt = 0; attempt < 10; ++attempt) {
        int port = FreeLoopbackPort();
        if (StartOn(port)) {
            port_ = port;
            return;
        }
    }
    throw std::runtime_error("mosquitto did not start");
}

bool Broker::StartOn(int port)
{
    const std::string conf = dir_ + "/mosquitto.conf";
    {
        std::ofstream out(conf);
        // extraConfig_ is pasted in as it is, so it must be empty or end in a newline, or its last
        // line would run into "persistence false".
        out << "listener " << port << " 127.0.0.1\n" << extraConfig_ << "persistence false\nlog_type all\n";
        if (geteuid() == 0) {
            out << "user root\n"; // else it becomes "mosquitto" and cannot read the test's files
        }
    }
    pid_ = fork();
    if (pid_ == 0) {
        // The broker has nothing to do with the virtual USB devices.
        unsetenv("LD_PRELOAD");
        unsetenv("UMOCKDEV_DIR");
        // Appending keeps the output of earlier runs, so after a restart Log() shows the whole
        // history.
        int log = open((dir_ + "/mosquitto.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(log, 1);
        dup2(log, 2);
        execl(MOSQUITTO, MOSQUITTO, "-c", conf.c_str(), static_cast<char*>(nullptr));
        // Reached just when execl fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process; the parent sees the child end and StartOn returns false.
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1; // gone: the port was taken
            return false;
        }
        if (Accepts(port)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Kill();
    return false;
}

void Broker::Freeze()
{
    if (pid_ > 0) {
        kill(pid_, SIGSTOP);
    }
}

void Broker::Thaw()
{
    if (pid_ > 0) {
        kill(pid_, SIGCONT);
    }
}

// SIGKILL also ends a broker stopped by Freeze. port_ is kept, so the next Start uses the same
// port.
void Broker::Kill()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

std::string Broker::Log() const
{
    std::ifstream in(dir_ + "/mosquitto.log");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Broker::Reload()
{
    if (pid_ > 0) {
        kill(pid_, SIGHUP);
    }
}

} // namespace test
