#include "DisplayCheck.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

namespace {

std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Qt's own choice: QT_QPA_PLATFORM, a list separated by ';' of names with ':'-options,
// else Wayland in a Wayland session, else X11.
bool QtWillUseX11Only()
{
    const std::string chosen = Environment("QT_QPA_PLATFORM");
    if (chosen.empty()) {
        return Environment("WAYLAND_DISPLAY").empty() && Environment("XDG_SESSION_TYPE") != "wayland";
    }
    std::size_t start = 0;
    while (start <= chosen.size()) {
        const std::size_t end = std::min(chosen.find(';', start), chosen.size());
        const std::string entry = chosen.substr(start, end - start);
        if (entry.substr(0, entry.find(':')) != "xcb") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

} // namespace

std::string MissingDisplay()
{
    if (!QtWillUseX11Only()) {
        return {};
    }
    const std::string display = Environment("DISPLAY");
    if (display.empty()) {
        return "no X display to open the window on (DISPLAY is not set)";
    }
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool reached = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return reached ? std::string() : "cannot open the X display \"" + display + "\"";
}
