/*
 * Speaks to the X server about one window over the connection Qt already has open. Watch builds
 * the object and installs it as a native event filter; the constructor looks up the atoms the
 * other methods depend on. A frame request goes out to the root window, and its answer returns as
 * a property change, which nativeEventFilter notices and ReadFrameExtents turns into a
 * frameChanged call. ForbidResizing works apart from that loop, by reading the Motif hints and
 * writing them back narrowed. Once the window's destruction is seen, the filter ignores later
 * events.
 */
#include "X11Window.h"

#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

xcb_connection_t* Connection(void* connection)
{
    return static_cast<xcb_connection_t*>(connection);
}

// The Motif window manager hints: which functions and decorations the window wants.
struct MotifHints {
    // Five 32-bit fields, 20 bytes: ForbidResizing copies the property's value straight in and
    // out, so the order and sizes must stay as they are.
    std::uint32_t flags;
    std::uint32_t functions;
    std::uint32_t decorations;
    std::int32_t inputMode;
    std::uint32_t status;
};
// These two are bits of flags: functions or decorations counts only while its bit is set there.
constexpr std::uint32_t kMotifFunctionsFlag = 1;
constexpr std::uint32_t kMotifDecorationsFlag = 2;
constexpr std::uint32_t kMotifAll = 1;
constexpr std::uint32_t kMotifFunctionResize = 2;
constexpr std::uint32_t kMotifFunctionMaximize = 16;
constexpr std::uint32_t kMotifEveryFunction = 2 | 4 | 8 | 16 | 32; // resize move minimise maximise close
constexpr std::uint32_t kMotifDecorationResizeHandles = 4;
constexpr std::uint32_t kMotifDecorationMaximize = 64;
constexpr std::uint32_t kMotifEveryDecoration = 2 | 4 | 8 | 16 | 32 | 64;

} // namespace

std::unique_ptr<X11Window> X11Window::Watch(QWidget& window, Handlers handlers)
{
    // The interface is null when Qt runs on another platform, and qGuiApp is null before the
    // application exists.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) {
        return nullptr;
    }
    xcb_connection_t* connection = x11->connection();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    std::unique_ptr<X11Window> watch(new X11Window(connection, static_cast<std::uint32_t>(window.winId()),
                                                   screen ? screen->root : 0, std::move(handlers)));
    // Qt keeps only a raw pointer to the filter, so the destructor has to take it out again.
    qGuiApp->installNativeEventFilter(watch.get());
    return watch;
}

X11Window::X11Window(void* connection, std::uint32_t window, std::uint32_t root, Handlers handlers)
    : connection_(connection), window_(window), root_(root), handlers_(std::move(handlers))
{
    // All three asked at once: one round trip.
    xcb_connection_t* c = Connection(connection_);
    // The order must match targets below, since the replies are assigned by position.
    const char* const names[] = {"_NET_FRAME_EXTENTS", "_NET_REQUEST_FRAME_EXTENTS", "_MOTIF_WM_HINTS"};
    xcb_intern_atom_cookie_t cookies[3];
    for (int i = 0; i < 3; ++i) {
        cookies[i] = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(names[i])), names[i]);
    }
    std::uint32_t* const targets[] = {&atoms_.frameExtents, &atoms_.requestFrameExtents, &atoms_.motifHints};
    for (int i = 0; i < 3; ++i) {
        // A failed lookup leaves the atom at 0, which RequestFrameExtents tests for.
        if (xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookies[i], nullptr)) {
            *targets[i] = reply->atom;
            std::free(reply);
        }
    }
}

X11Window::~X11Window()
{
    if (qGuiApp) {
        qGuiApp->removeNativeEventFilter(this);
    }
}

void X11Window::ForbidResizing(bool maximizable)
{
    xcb_connection_t* c = Connection(connection_);
    // If the property is missing or has another shape, the zeroed flags make the code below start
    // from every function.
    MotifHints hints{};
    // Keep what Qt decided from the window flags; take away only resizing.
    xcb_get_property_cookie_t cookie =
        xcb_get_property(c, 0, window_, atoms_.motifHints, atoms_.motifHints, 0, 5);
    if (xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr)) {
        if (reply->format == 32 && xcb_get_property_value_length(reply) == int(sizeof hints)) {
            std::memcpy(&hints, xcb_get_property_value(reply), sizeof hints);
        }
        std::free(reply);
    }
    // The "all" bit turns a field into the list of what is not wanted.
    const auto wanted = [](bool given, std::uint32_t field, std::uint32_t every) {
        // For example, functions 3 means all but resizing: 62 & ~3 is 60, which lists move,
        // minimise, maximise and close. Only in that listed form does clearing a bit take a
        // function away.
        return !given ? every : field & kMotifAll ? every & ~field : field;
    };
    const std::uint32_t maximize = maximizable ? 0 : kMotifFunctionMaximize;
    hints.functions = wanted(hints.flags & kMotifFunctionsFlag, hints.functions, kMotifEveryFunction) &
                      ~(kMotifFunctionResize | maximize);
    // Without this flag the decorations are left to the manager, so nothing is written that would
    // override its choice.
    if (hints.flags & kMotifDecorationsFlag) {
        const std::uint32_t maximizeButton = maximizable ? 0 : kMotifDecorationMaximize;
        hints.decorations = wanted(true, hints.decorations, kMotifEveryDecoration) &
                            ~(kMotifDecorationResizeHandles | maximizeButton);
    }
    // The functions field would be ignored without its flag, which the old hints may not have had.
    hints.flags |= kMotifFunctionsFlag;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, atoms_.motifHints, atoms_.motifHints, 32, 5,
                        &hints);
    // xcb buffers requests; without the flush the change could wait until something else is sent.
    xcb_flush(c);
}

void X11Window::RequestFrameExtents()
{
    if (!atoms_.requestFrameExtents || !root_) {
        return;
    }
    xcb_client_message_event_t request;
    std::memset(&request, 0, sizeof request);
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = window_;
    request.type = atoms_.requestFrameExtents;
    xcb_connection_t* c = Connection(connection_);
    // The window manager is the client that listens on the root with these masks, so the event
    // reaches it there and not through window_.
    xcb_send_event(c, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&request));
    xcb_flush(c);
}

void X11Window::ReadFrameExtents()
{
    xcb_connection_t* c = Connection(connection_);
    // The length 4 counts 32-bit units, hence the 16 bytes checked below. A missing property or
    // another type fails that check and is told as zero margins.
    xcb_get_property_cookie_t cookie =
        xcb_get_property(c, 0, window_, atoms_.frameExtents, XCB_ATOM_CARDINAL, 0, 4);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
    if (!reply) {
        return;
    }
    QMargins extents;
    if (reply->format == 32 && xcb_get_property_value_length(reply) == 16) {
        const auto* sides = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        // QMargins takes left, top, right, bottom, so sides of 1, 1, 30, 2 become QMargins(1, 30,
        // 1, 2).
        extents =
            QMargins(int(sides[0]), int(sides[2]), int(sides[1]), int(sides[3])); // left right top bottom
    }
    std::free(reply);
    // Told again even when unchanged: a manager may announce the frame once when asked and
    // again when it frames the window, and only the second comes after its own placement.
    if (handlers_.frameChanged) {
        handlers_.frameChanged(extents);
    }
}

bool X11Window::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (destroyed_ || eventType != "xcb_generic_event_t") {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events another client sent with SendEvent; masking it treats them like the
    // server's own.
    switch (event->response_type & 0x7f) {
    case XCB_PROPERTY_NOTIFY: {
        const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (change->window == window_ && change->atom == atoms_.frameExtents) {
            ReadFrameExtents();
        }
        break;
    }
    case XCB_DESTROY_NOTIFY: {
        const auto* end = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
        if (end->window == window_) {
            // Set before the handler runs, so that Destroyed() is already true inside it.
            destroyed_ = true;
            if (handlers_.destroyed) {
                handlers_.destroyed();
            }
        }
        break;
    }
    default:
        break;
    }
    // The events are only observed; false lets Qt handle them as well.
    return false;
}
