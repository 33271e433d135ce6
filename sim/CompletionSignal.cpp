// The FIFO a program's poll() on a usbfs file waits on, and ending what a
// file has pending, as usbfs does at a release, a reset or an unplug.
#include "VirtualDevice.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace sim {

CompletionSignal::~CompletionSignal()
{
    Close();
    if (!path_.empty()) {
        ::unlink(path_.c_str());
    }
}

CompletionSignal::CompletionSignal(CompletionSignal&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), ready_(other.ready_)
{
    other.path_.clear();
    other.fd_ = -1;
}

CompletionSignal& CompletionSignal::operator=(CompletionSignal&& other) noexcept
{
    if (this != &other) {
        this->~CompletionSignal();
        path_ = std::move(other.path_);
        fd_ = other.fd_;
        ready_ = other.ready_;
        other.path_.clear();
        other.fd_ = -1;
    }
    return *this;
}

bool CompletionSignal::Create(const std::string& path)
{
    ::unlink(path.c_str());
    if (::mkfifo(path.c_str(), 0666) != 0) {
        return false;
    }
    ::chmod(path.c_str(), 0666); // a program run as another user waits on it too
    // Read and write: it never blocks and always has a writer until closed.
    fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        ::unlink(path.c_str());
        return false;
    }
    path_ = path;
    return true;
}

void CompletionSignal::Set(bool ready)
{
    if (fd_ < 0 || ready == ready_) {
        return;
    }
    char byte = 'u';
    const ssize_t n = ready ? ::write(fd_, &byte, 1) : ::read(fd_, &byte, 1);
    if (n == 1) {
        ready_ = ready;
    }
}

void CompletionSignal::Hangup()
{
    Close();
}

void CompletionSignal::Close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void SignalCompletions(OpenFile& file)
{
    file.signal.Set(!file.completed.empty());
}

void KillUrbs(OpenFile& file, int interface, int status)
{
    for (auto it = file.pending.begin(); it != file.pending.end();) {
        if (interface < 0 || it->interface == interface) {
            SubmittedUrb urb = *it;
            urb.status = status;
            urb.actualLength = 0;
            file.completed.push_back(urb);
            it = file.pending.erase(it);
        } else {
            ++it;
        }
    }
    SignalCompletions(file);
}

namespace {

// The kernel's disconnect signal: SI_ASYNCIO with EPIPE and the context.
void SendDisconnectSignal(const OpenFile& file)
{
    if (file.discSignal == 0 || file.pid <= 0) {
        return;
    }
    siginfo_t info{};
    info.si_signo = file.discSignal;
    info.si_errno = EPIPE;
    info.si_code = SI_ASYNCIO;
    info.si_value.sival_ptr = file.discContext;
    ::syscall(SYS_rt_sigqueueinfo, file.pid, file.discSignal, &info);
}

} // namespace

void EndEverything(VirtualUsb::Device& device)
{
    for (auto& [client, file] : device.files) {
        // The host controller gives back everything queued for a device that is gone.
        KillUrbs(file, -1, ESHUTDOWN);
        file.signal.Hangup();
        SendDisconnectSignal(file);
    }
}

} // namespace sim
