#include "Log.h"

#include <cstdio>
#include <mutex>

namespace bridge {

void Log(const std::string& line)
{
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    std::fprintf(stderr, "korvel-mqtt: %s\n", line.c_str());
    std::fflush(stderr);
}

} // namespace bridge
