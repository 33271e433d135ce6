/*
 * Looks at the same environment variables as Qt to settle on X11, then tries the X server with a
 * bare xcb connection. UseX11 writes the variable that MissingDisplay reads, but an unset one
 * counts as X11 too, so the answer is the same in either order.
 */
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

// QT_QPA_PLATFORM, a list separated by ';' of names with ':'-options; unset, X11 (UseX11).
bool QtWillUseX11Only()
{
    const std::string chosen = Environment("QT_QPA_PLATFORM");
    if (chosen.empty()) {
        return true;
    }
    std::size_t start = 0;
    while (start <= chosen.size()) {
        // For the last entry find gives npos, which min turns into the length; start then passes
        // the end and the loop stops. "xcb;wayland" gives "xcb", then "wayland", hence false.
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

void UseX11()
{
    if (Environment("QT_QPA_PLATFORM").empty()) {
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
}

std::string MissingDisplay()
{
    if (!QtWillUseX11Only()) {
        return {};
    }
    const std::string display = Environment("DISPLAY");
    if (display.empty() && !Environment("WAYLAND_DISPLAY").empty()) {
        return "no X display to open the window on (DISPLAY is not set; under Wayland the window "
               "needs XWayland)";
    }
    if (display.empty()) {
        return "no X display to open the window on (DISPLAY is not set)";
    }
    // A null name makes xcb use DISPLAY. A failed connection is still an object that holds the
    // error and must be disconnected.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool reached = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return reached ? std::string() : "cannot open the X display \"" + display + "\"";
}
