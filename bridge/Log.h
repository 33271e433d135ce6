// One line per event on stderr, which systemd's journal keeps.
#pragma once

#include <string>

namespace bridge {

void Log(const std::string& line);

} // namespace bridge
