// korvel-sim --view: the program under test runs in a child while this
// process shows the virtual turrets.
#include "SimView.h"
#include "LauncherState.h"
#include "ProgramUnderTest.h"
#include "TurretView.h"
#include "VirtualUsb.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QScreen>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace sim {

namespace {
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
    // Tavrin opens centred and stays on top: sit above it, out of its way.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    view.move(std::max(screen.left(), screen.center().x() - view.width() / 2), screen.top());
    view.show();

    tap.Listen([&view](int position, const std::vector<std::uint8_t>& report) {
        view.PostReport(position, report);
    });

    const pid_t pid = StartProgram(options.program, usb);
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
