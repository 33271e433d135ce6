// Renders the turret view with three launchers in different states into a
// PNG, to look at how it reads. Not a test: run it and open the picture.
// turret_view_snapshot [out.png [launchers]]
#include "TurretView.h"

#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

std::vector<std::uint8_t> Report(std::initializer_list<std::size_t> setBytes)
{
    std::vector<std::uint8_t> report(sim::kTurretReportSize, 0);
    for (std::size_t byte : setBytes)
        report[byte] = 0x01;
    return report;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const char* out = argc > 1 ? argv[1] : "turret-view.png";
    const int count = argc > 2 ? std::max(3, std::atoi(argv[2])) : 3; // more launchers, to see the layout

    std::vector<sim::TurretLabel> turrets;
    for (int i = 0; i < count; ++i)
        turrets.push_back(
            {i, QString::asprintf("/dev/bus/usb/%03d/%03d", 1 + i / 4, 2 + i % 4).toStdString()});
    sim::TurretView view(turrets);
    double now = 0;
    view.UseClock([&now] { return now; });

    // 0 turns right and lifts; 1 sits at its left stop, firing its third
    // rocket; 2 has emptied its magazine and rests at the lower stop.
    view.PostReport(1, Report({sim::kLeftByte}));
    for (int shot = 0; shot < 4; ++shot) {
        now = 2.0 * shot;
        view.PostReport(2, Report({sim::kFireByte}));
    }
    now = 8.0;
    view.PostReport(2, Report({sim::kDownByte}));
    for (int shot = 0; shot < 3; ++shot) {
        now = 9.7 + 2.0 * shot;
        view.PostReport(1, Report({sim::kFireByte}));
    }
    now = 12.6;
    view.PostReport(0, Report({sim::kRightByte, sim::kUpByte}));
    now = 13.78;
    view.show();
    QApplication::processEvents();

    if (!view.grab().save(out)) {
        std::fprintf(stderr, "cannot write %s\n", out);
        return 1;
    }
    std::printf("%s\n", out);
    return 0;
}
