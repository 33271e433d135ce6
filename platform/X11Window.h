// A top-level window's dealings with the X window manager that Qt leaves out: the frame the
// manager puts round it, the functions it offers for it, and the window's end by another client.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QMargins>

#include <cstdint>
#include <functional>
#include <memory>

class QWidget;

class X11Window : public QAbstractNativeEventFilter {
public:
    struct Handlers {
        std::function<void(const QMargins&)> frameChanged; // the frame's size on each side, each time told
        std::function<void()> destroyed;                   // by another client
    };

    // Null unless Qt runs on X11. The window must have its native window already.
    static std::unique_ptr<X11Window> Watch(QWidget& window, Handlers handlers);
    ~X11Window() override;

    // Keeps the window manager from resizing the window, fullscreen included, and from
    // maximising it unless maximizable, where it honours the Motif hints; Qt offers
    // resizing even for a fixed size.
    void ForbidResizing(bool maximizable);
    // Asks the window manager for the frame it will put round the window; the answer, and
    // every later change, arrive as frameChanged. Costs nothing where no manager answers.
    void RequestFrameExtents();
    bool Destroyed() const { return destroyed_; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    struct Atoms {
        std::uint32_t frameExtents = 0;
        std::uint32_t requestFrameExtents = 0;
        std::uint32_t motifHints = 0;
    };

    X11Window(void* connection, std::uint32_t window, std::uint32_t root, Handlers handlers);
    void ReadFrameExtents();

    void* connection_; // xcb_connection_t, Qt's own
    std::uint32_t window_;
    std::uint32_t root_;
    Atoms atoms_;
    Handlers handlers_;
    bool destroyed_ = false;
};
