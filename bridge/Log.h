// One line per event on stderr, which systemd's journal keeps.
#pragma once

#include <string>

namespace bridge {

void Log(const std::string& line);
// Text from the network as it may go into a log line: control characters
// shown as '?', at most 80 bytes.
std::string Printable(const std::string& text);

} // namespace bridge
