// umockdev_testbed_uevent looks the device up with libudev in the machine's
// own /sys, which knows nothing of the testbed unless the sending process
// itself runs under umockdev's preload; korvel-sim does not. We know every
// property it would look up, so we send udev's monitor message ourselves to
// the sockets umockdev's preload made for each monitor (`$root/eventN`).
#include "UeventSender.h"

#include <arpa/inet.h>
#include <glob.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

namespace sim {

namespace {

// udev's monitor header ("libudev" messages, not the kernel's own).
struct MonitorHeader {
    char prefix[8];
    std::uint32_t magic; // network order
    std::uint32_t headerSize;
    std::uint32_t propertiesOffset;
    std::uint32_t propertiesLength;
    std::uint32_t subsystemHash; // network order
    std::uint32_t devtypeHash;   // network order
    std::uint32_t tagBloomHigh;
    std::uint32_t tagBloomLow;
};

constexpr std::uint32_t kMonitorMagic = 0xfeedcafe;

// MurmurHash2, which monitors filter subsystem and device type by.
std::uint32_t Hash(const std::string& text)
{
    constexpr std::uint32_t m = 0x5bd1e995;
    std::size_t length = text.size();
    std::uint32_t h = static_cast<std::uint32_t>(length);
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    for (; length >= 4; data += 4, length -= 4) {
        std::uint32_t k;
        std::memcpy(&k, data, sizeof k);
        k *= m;
        k ^= k >> 24;
        k *= m;
        h = h * m ^ k;
    }
    switch (length) {
    case 3:
        h ^= static_cast<std::uint32_t>(data[2]) << 16;
        [[fallthrough]];
    case 2:
        h ^= static_cast<std::uint32_t>(data[1]) << 8;
        [[fallthrough]];
    case 1:
        h ^= data[0];
        h *= m;
    }
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}

void Append(std::vector<char>* properties, const std::string& name, const std::string& value)
{
    const std::string entry = name + "=" + value;
    properties->insert(properties->end(), entry.begin(), entry.end());
    properties->push_back('\0');
}

void SendTo(const std::string& path, msghdr* message)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        (void)::sendmsg(fd, message, 0);
    } else if (errno == ECONNREFUSED) {
        ::unlink(path.c_str()); // its monitor is closed
    }
    ::close(fd);
}

} // namespace

void SendUevent(const std::string& root, const Uevent& event)
{
    static std::atomic<unsigned long long> sequence{1};
    const std::string subsystem = "usb";
    std::vector<char> properties;
    Append(&properties, "ACTION", event.action);
    Append(&properties, "DEVPATH", event.syspath.substr(4)); // without "/sys"
    Append(&properties, "SUBSYSTEM", subsystem);
    Append(&properties, "SEQNUM", std::to_string(sequence++));
    if (!event.devname.empty()) {
        Append(&properties, "DEVNAME", event.devname);
    }
    Append(&properties, "DEVTYPE", event.devtype);

    MonitorHeader header{};
    std::memcpy(header.prefix, "libudev", 8);
    header.magic = htonl(kMonitorMagic);
    header.headerSize = sizeof header;
    header.propertiesOffset = sizeof header;
    header.propertiesLength = static_cast<std::uint32_t>(properties.size());
    header.subsystemHash = htonl(Hash(subsystem));
    header.devtypeHash = htonl(Hash(event.devtype));
    iovec parts[2] = {{&header, sizeof header}, {properties.data(), properties.size()}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;

    glob_t found{};
    if (::glob((root + "/event[0-9]*").c_str(), GLOB_NOSORT, nullptr, &found) == 0) {
        for (std::size_t i = 0; i < found.gl_pathc; ++i) {
            SendTo(found.gl_pathv[i], &message);
        }
    }
    ::globfree(&found);
}

} // namespace sim
