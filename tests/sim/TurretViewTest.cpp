/*
 * Drives a real TurretView with posted reports and a clock the tests set by hand. A report changes
 * the described state at once, while the panels follow only when the event loop runs, so tests of
 * the panels post, call processEvents and then look. Panels are read through object names and
 * accessible descriptions, not pixels. The QApplication made in main has to exist before a test
 * builds the view.
 */
#include "TurretView.h"

#include <QApplication>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

namespace {

using sim::TurretView;

// 0 stands for no byte set, which gives the stop report, so byte 0 itself cannot be set through
// here.
std::vector<std::uint8_t> Report(std::size_t setByte = 0)
{
    std::vector<std::uint8_t> report(sim::kTurretReportSize, 0);
    if (setByte != 0)
        report[setByte] = 0x01;
    return report;
}

const std::vector<sim::TurretLabel> kThree = {
    {0, "/dev/bus/usb/001/002"}, {1, "/dev/bus/usb/001/003"}, {2, "/dev/bus/usb/002/002"}};

class TurretViewTest : public ::testing::Test {
protected:
    TurretViewTest() : view(kThree)
    {
        view.UseClock([this] { return now.load(); });
    }

    QWidget* Panel(int position) { return view.findChild<QWidget*>(QString("Launcher %1").arg(position)); }

    // Declared before view so that it is destroyed after it, as the view's clock reads it. Atomic,
    // so a read from another thread is no data race.
    std::atomic<double> now{0.0};
    TurretView view;
};

TEST_F(TurretViewTest, HasOnePanelPerTurret)
{
    EXPECT_EQ(view.findChildren<QWidget*>(QRegularExpression("^Launcher \\d+$")).size(), 3);
    for (const auto& turret : kThree)
        EXPECT_NE(Panel(turret.position), nullptr) << turret.position;
    EXPECT_EQ(view.windowTitle(), "Virtuelle Launcher");
}

TEST_F(TurretViewTest, StillAtStartCostsNoFrames)
{
    EXPECT_FALSE(view.Animating());
    EXPECT_EQ(Panel(0)->accessibleDescription(), "stopp");
}

TEST_F(TurretViewTest, ShowsAReportPostedFromAnotherThread)
{
    std::thread emulation([this] { view.PostReport(1, Report(sim::kRightByte)); });
    emulation.join();
    // The state is there at once; the panel follows on the GUI thread.
    EXPECT_EQ(view.DescribeState(1), "turret 1 pan=0.0 tilt=0.0 motion=rechts shots=0");
    QCoreApplication::processEvents();

    EXPECT_EQ(Panel(1)->accessibleDescription(), "rechts");
    EXPECT_EQ(Panel(0)->accessibleDescription(), "stopp");
    EXPECT_TRUE(view.Animating());
}

TEST_F(TurretViewTest, StopReportStopsTheFrames)
{
    view.PostReport(0, Report(sim::kUpByte));
    QCoreApplication::processEvents();
    ASSERT_TRUE(view.Animating());

    // After 1 s up the tilt is 20, short of its stop at 35, so it is the stop report that ends the
    // motion.
    now = 1.0;
    view.PostReport(0, Report());
    QCoreApplication::processEvents();
    EXPECT_FALSE(view.Animating());
    EXPECT_EQ(Panel(0)->accessibleDescription(), "stopp");
}

TEST_F(TurretViewTest, FramesStopWhenTheEndStopIsReached)
{
    view.PostReport(2, Report(sim::kLeftByte));
    QCoreApplication::processEvents();
    ASSERT_TRUE(view.Animating());

    now = 60.0; // long past the stop; the next frame finds nothing to move
    // Runs the event loop for up to 5 s of real time. No new report comes, so the view itself has
    // to notice that the stop was reached, after 135 / 60 = 2.25 s on the test's clock.
    EXPECT_TRUE(QTest::qWaitFor([this] { return !view.Animating(); }, 5000));
    EXPECT_EQ(Panel(2)->accessibleDescription(), "stopp");
    EXPECT_EQ(view.DescribeState(2), "turret 2 pan=-135.0 tilt=0.0 motion=stopp shots=0");
}

TEST_F(TurretViewTest, PreamblesAndUnknownLaunchersAreIgnored)
{
    // Eight bytes, shorter than a turret report, so it must change nothing; 7 in the next call is
    // no position in kThree.
    view.PostReport(0, {0x55, 0x53, 0x42, 0x43, 0x00, 0x00, 0x04, 0x00});
    view.PostReport(7, Report(sim::kRightByte));
    QCoreApplication::processEvents();

    EXPECT_FALSE(view.Animating());
    EXPECT_EQ(view.DescribeState(0), "turret 0 pan=0.0 tilt=0.0 motion=stopp shots=0");
    EXPECT_EQ(view.DescribeState(7), "");
}

TEST_F(TurretViewTest, WritesOneLinePerTurret)
{
    view.PostReport(0, Report(sim::kRightByte));
    view.PostReport(2, Report(sim::kFireByte));
    now = 1.0;
    view.PostReport(0, Report());
    // Past the 1.5 s re-cock of the shot at 0, so turret 2 reads stopp and not Feuer.
    now = 2.0;

    std::ostringstream out;
    view.WriteStates(out);
    EXPECT_EQ(out.str(), "turret 0 pan=60.0 tilt=0.0 motion=stopp shots=0\n"
                         "turret 1 pan=0.0 tilt=0.0 motion=stopp shots=0\n"
                         "turret 2 pan=0.0 tilt=0.0 motion=stopp shots=1\n");
}

} // namespace

TEST_F(TurretViewTest, ArrangedPanelsWrapAndScrollInAFixedWindow)
{
    view.Arrange(2, 0.6);
    view.resize(300, 250);
    view.show();
    QCoreApplication::processEvents();

    const QSize scaled(198, 200); // 330 x 334 at 0.6
    for (const auto& turret : kThree)
        EXPECT_EQ(Panel(turret.position)->size(), scaled) << turret.position;
    EXPECT_EQ(Panel(1)->pos().y(), Panel(0)->pos().y());
    EXPECT_GT(Panel(1)->pos().x(), Panel(0)->pos().x());
    // With two columns the third panel wraps to the start of a second row.
    EXPECT_EQ(Panel(2)->pos().x(), Panel(0)->pos().x());
    EXPECT_GT(Panel(2)->pos().y(), Panel(0)->pos().y() + scaled.height());

    auto* scroll = view.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0); // two rows do not fit 250 px
    EXPECT_EQ(view.size(), QSize(300, 250));
}

int main(int argc, char** argv)
{
    // No display needed; a caller may still choose another platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Picks its platform when constructed, so it comes after qputenv; it also takes Qt's own
    // arguments out before GoogleTest parses the rest.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
