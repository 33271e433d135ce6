// korvel-sim --view: the program under test runs in a child while this
// process shows the virtual turrets.
#include "SimView.h"
#include "LauncherState.h"
#include "ProgramUnderTest.h"
#include "TurretView.h"
#include "TurretViewLayout.h"
#include "VirtualUsb.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace sim {

namespace {

// Where Tavrin opens: kTavrinWidth x kTavrinHeight without the frame, centred on the screen.
// The window manager's frame, until our own window shows the real one.
constexpr FrameMargins kGuessedFrame{6, 32, 6, 6};
// The frame is known only a while after the window manager has framed the window.
constexpr int kFrameCheckMilliseconds = 50;
constexpr int kFrameChecks = 40;

// Where Tavrin's frame may be: it centres itself by its size alone until its
// frame is known, then by the frame.
Box AroundTavrin(const Box& screen, const FrameMargins& frame)
{
    const Box framed = CentredFrame(screen, kTavrinWidth, kTavrinHeight, frame);
    const Box early = CentredFrame(screen, kTavrinWidth, kTavrinHeight, FrameMargins{});
    const int x = std::min(framed.x, early.x), y = std::min(framed.y, early.y);
    return {x, y, std::max(framed.Right(), early.x + framed.width) - x,
            std::max(framed.Bottom(), early.y + framed.height) - y};
}

// Puts the view beside Tavrin, wholly on the screen; `frame` stands for both
// windows' frames.
void Place(TurretView& view, int turrets, const FrameMargins& frame)
{
    const QScreen* screen = view.screen() ? view.screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    const QRect available = screen->availableGeometry();
    const Box area{available.x(), available.y(), available.width(), available.height()};
    const ViewPlan plan = PlanView(area, AroundTavrin(area, frame), frame, turrets);
    view.Arrange(plan.columns, plan.scale);
    view.resize(plan.client.width, plan.client.height);
    view.move(plan.client.x - frame.left, plan.client.y - frame.top); // the frame's corner
}

FrameMargins FrameOf(const QWidget& window)
{
    const QRect outer = window.frameGeometry(), inner = window.geometry();
    return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
            outer.bottom() - inner.bottom()};
}

bool Same(const FrameMargins& a, const FrameMargins& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

bool HaveDisplay()
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform != nullptr && *platform != '\0' && std::strncmp(platform, "xcb", 3) != 0 &&
        std::strncmp(platform, "wayland", 7) != 0) {
        return true; // offscreen and friends need none
    }
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x != nullptr && *x != '\0') || (wayland != nullptr && *wayland != '\0');
}
} // namespace

int RunWithView(const Options& options, const VirtualUsb& usb, const std::vector<std::string>& order,
                ReportTap& tap)
{
    if (!HaveDisplay()) {
        std::fprintf(stderr,
                     "korvel-sim: --view needs a desktop: neither DISPLAY nor WAYLAND_DISPLAY is set\n");
        return 1;
    }
    int argc = 1;
    char name[] = "korvel-sim";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false); // the program under test decides when we end

    std::vector<TurretLabel> labels;
    for (std::size_t i = 0; i < order.size(); ++i) {
        labels.push_back({static_cast<int>(i), order[i]});
    }
    TurretView view(labels);
    const int turrets = int(labels.size());
    Place(view, turrets, kGuessedFrame);
    view.show();
    // Once the real frame shows, place again by it: without a window manager it never comes.
    FrameMargins placedBy = kGuessedFrame;
    int frameChecks = 0;
    QTimer frameWatch;
    frameWatch.setInterval(kFrameCheckMilliseconds);
    QObject::connect(&frameWatch, &QTimer::timeout, [&] {
        const FrameMargins frame = FrameOf(view);
        const bool framed = frame.top > 0 || frame.left > 0;
        if (framed && !Same(frame, placedBy)) {
            placedBy = frame;
            Place(view, turrets, frame);
        }
        if (++frameChecks == kFrameChecks)
            frameWatch.stop();
    });
    frameWatch.start();

    tap.Listen([&view](int position, const std::vector<std::uint8_t>& report) {
        view.PostReport(position, report);
    });

    const pid_t pid = StartProgram(options.program, usb);
    if (pid < 0) {
        tap.Listen(nullptr);
        return 127;
    }
    int status = 0;
    std::thread waiter([pid, &status, &app] {
        waitpid(pid, &status, 0);
        QMetaObject::invokeMethod(&app, &QApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    waiter.join();
    tap.Listen(nullptr);
    view.WriteStates(std::cout);
    std::cout.flush();
    return ExitStatus(status);
}

} // namespace sim
