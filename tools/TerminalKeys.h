// The keys of a terminal in raw mode, from the bytes it sends: arrows
// (ESC [ A, ESC O A, with or without modifiers), space, Enter and a lone Esc.
#pragma once

#include <string>
#include <vector>

namespace korvel::tools {

enum class Key { Up, Down, Right, Left, Space, Enter, Escape };

class TerminalKeys {
public:
    // The keys the bytes complete. An ESC that may begin a sequence is held
    // back until more bytes come or Flush() says none followed in time.
    std::vector<Key> Feed(const std::string& bytes);
    // The bytes stopped: an ESC held back was the Esc key.
    std::vector<Key> Flush();
    // An ESC or an unfinished sequence is waiting for more bytes.
    bool Pending() const { return !pending_.empty(); }

private:
    std::string pending_;
};

} // namespace korvel::tools
