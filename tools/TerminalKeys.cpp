#include "TerminalKeys.h"

namespace korvel::tools {

namespace {

constexpr char kEsc = '\x1b';

bool Arrow(char final, std::vector<Key>* keys)
{
    switch (final) {
    case 'A':
        keys->push_back(Key::Up);
        return true;
    case 'B':
        keys->push_back(Key::Down);
        return true;
    case 'C':
        keys->push_back(Key::Right);
        return true;
    case 'D':
        keys->push_back(Key::Left);
        return true;
    default:
        return false;
    }
}

} // namespace

std::vector<Key> TerminalKeys::Feed(const std::string& bytes)
{
    std::vector<Key> keys;
    pending_ += bytes;
    std::size_t i = 0;
    while (i < pending_.size()) {
        const char c = pending_[i];
        if (c != kEsc) {
            if (c == ' ') {
                keys.push_back(Key::Space);
            } else if (c == '\r' || c == '\n') {
                keys.push_back(Key::Enter);
            }
            ++i; // anything else means nothing here
            continue;
        }
        if (i + 1 >= pending_.size()) {
            break; // a lone ESC so far
        }
        const char kind = pending_[i + 1];
        if (kind == 'O') { // SS3: one final byte
            if (i + 2 >= pending_.size()) {
                break;
            }
            Arrow(pending_[i + 2], &keys);
            i += 3;
            continue;
        }
        if (kind != '[') { // ESC then another key: Esc, then that key
            keys.push_back(Key::Escape);
            ++i;
            continue;
        }
        // CSI: parameter and intermediate bytes, then one final byte 0x40..0x7e.
        std::size_t end = i + 2;
        while (end < pending_.size() && (pending_[end] < 0x40 || pending_[end] > 0x7e)) {
            ++end;
        }
        if (end >= pending_.size()) {
            break;
        }
        Arrow(pending_[end], &keys); // other sequences (F-keys, Home...) are ignored
        i = end + 1;
    }
    pending_.erase(0, i);
    return keys;
}

std::vector<Key> TerminalKeys::Flush()
{
    std::vector<Key> keys;
    if (pending_ == std::string(1, kEsc)) {
        keys.push_back(Key::Escape);
    }
    pending_.clear(); // an unfinished sequence is noise
    return keys;
}

} // namespace korvel::tools
