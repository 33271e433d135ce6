// The daemon's command line.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace bridge {

struct Options {
    std::string host;
    int port = 0; // 0: 1883, or 8883 with TLS
    std::string node;
    std::string prefix = "korvel";
    std::string username;
    std::string passwordFile;
    std::string cafile;
    std::string cert;
    std::string key;
    bool discovery = true;
    long maxMoveMs = 10000;
    long pollMs = 2000;
    int keepaliveSeconds = 5;
    std::string machineId; // empty: /etc/machine-id
    std::string hostName;  // this machine's, told to a second bridge for the same node

    int BrokerPort() const { return port != 0 ? port : cafile.empty() ? 1883 : 8883; }
};

struct ParsedOptions {
    enum class Outcome { Run, Help, Version, Error } outcome = Outcome::Run;
    Options options;
    std::string error; // for Error: what is wrong, naming the option
};

// hostName is the default node name.
ParsedOptions ParseOptions(const std::vector<std::string>& args, const std::string& hostName);

// What --machine-id takes, and what a client id can carry.
bool IsMachineId(const std::string& id);

// A topic level of our own: not empty, none of '/', '+', '#', no NUL.
bool IsTopicLevel(const std::string& level);

void PrintUsage(std::FILE* out);
void PrintHelp();

} // namespace bridge
