/*
 * Writes each line under one mutex, so lines from several threads do not mix.
 */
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

std::string Printable(const std::string& text)
{
    // 77 bytes and three dots make 80.
    std::string shown = text.size() <= 80 ? text : text.substr(0, 77) + "...";
    for (char& c : shown) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and show as
        // '?'.
        c = static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
    }
    return shown;
}

} // namespace bridge
