/*
 * Checks where PlanView puts the view's window, given a screen, a box to keep clear of, frame
 * margins and a number of turrets. The plan holds a client area, so the tests first grow it by the
 * frame with Framed and then compare the outer box with the screen and with Tavrin's box. Scale,
 * columns and scrolling are checked against the grid size functions. All of it is box arithmetic;
 * no window is opened.
 */
#include "TurretViewLayout.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using namespace sim;

constexpr FrameMargins kFrame{5, 29, 5, 5}; // xfwm4's default theme

// Turns a client area into the outer box with its frame: the corner moves out by left and top, and
// the size grows by both opposite margins.
Box Framed(const Box& client, const FrameMargins& frame)
{
    return {client.x - frame.left, client.y - frame.top, client.width + frame.left + frame.right,
            client.height + frame.top + frame.bottom};
}

// Tavrin's frame, centred as it centres itself.
Box Tavrin(const Box& screen)
{
    return CentredFrame(screen, kTavrinWidth, kTavrinHeight, kFrame);
}

struct Screen {
    // Its origin need not be 0,0: a second screen starts at x 1920, and a desktop panel 27 high
    // moves the top down.
    Box area;
    int turrets;
    bool allAtOnce; // every panel shows without scrolling
};

// GoogleTest prints a failing parameter with this, found because it shares Screen's namespace, for
// example 1024x741+0+27 with 3.
std::ostream& operator<<(std::ostream& out, const Screen& s)
{
    return out << s.area.width << "x" << s.area.height << "+" << s.area.x << "+" << s.area.y << " with "
               << s.turrets;
}

class PlanOnScreen : public ::testing::TestWithParam<Screen> {};

TEST_P(PlanOnScreen, ViewLiesOnTheScreenBesideTavrinAndHoldsItsPanels)
{
    const Screen& s = GetParam();
    const ViewPlan plan = PlanView(s.area, Tavrin(s.area), kFrame, s.turrets);
    const Box view = Framed(plan.client, kFrame);

    EXPECT_TRUE(Contains(s.area, view))
        << "view " << view.x << "," << view.y << " " << view.width << "x" << view.height;
    EXPECT_FALSE(Overlap(view, Tavrin(s.area)));
    EXPECT_GE(plan.scale, kMinPanelScale);
    EXPECT_LE(plan.scale, 1.0);
    EXPECT_EQ(!plan.scrolls, s.allAtOnce);
    // The grid as laid out fits the window across, and down unless it scrolls.
    const int scrollBar = plan.scrolls ? kScrollBarRoom : 0;
    // The scroll bar takes its room from the client width, so the columns must fit in what is
    // left.
    EXPECT_LE(GridWidth(plan.columns, plan.scale) + scrollBar, plan.client.width);
    if (!plan.scrolls) {
        EXPECT_LE(GridHeight(s.turrets, plan.columns, plan.scale), plan.client.height);
    }
}

// With 12 turrets the outcome depends on the screen: they scroll at 1280 x 1024 and all show at
// 1920 x 1080.
INSTANTIATE_TEST_SUITE_P(
    Screens, PlanOnScreen,
    ::testing::Values(Screen{{0, 0, 1024, 768}, 3, true}, Screen{{0, 0, 1280, 1024}, 3, true},
                      Screen{{0, 0, 1280, 1024}, 1, true}, Screen{{0, 0, 1366, 768}, 3, true},
                      Screen{{0, 0, 1920, 1080}, 3, true}, Screen{{0, 0, 768, 1024}, 3, true},
                      Screen{{0, 0, 1024, 768}, 12, false}, Screen{{0, 0, 1280, 1024}, 12, false},
                      Screen{{0, 0, 1920, 1080}, 12, true}, Screen{{0, 0, 3840, 2160}, 128, false},
                      // A desktop panel at the top, and a second screen to the right of the first.
                      Screen{{0, 27, 1024, 741}, 3, true}, Screen{{1920, 0, 1280, 1024}, 3, true}));

TEST(PlanView, AtThreeLaunchersThePanelsStayReadableOnSmallScreens)
{
    // 1024 x 768 leaves a column beside Tavrin; 1280 x 1024 nearly full-size panels.
    const Box small{0, 0, 1024, 768}, large{0, 0, 1280, 1024};
    EXPECT_GE(PlanView(small, Tavrin(small), kFrame, 3).scale, 0.65);
    EXPECT_GE(PlanView(large, Tavrin(large), kFrame, 3).scale, 0.9);
}

// 800 x 600: Tavrin, always on top, takes the middle; the view beside it
// shows its title bar and at least one whole card, never under Tavrin.
TEST(PlanView, OnASmallScreenTheViewStillKeepsClearOfTavrin)
{
    const Box screen{0, 0, 800, 600};
    for (int turrets : {1, 2, 3, 4, 12, 128}) {
        SCOPED_TRACE(turrets);
        const ViewPlan plan = PlanView(screen, Tavrin(screen), kFrame, turrets);
        const Box view = Framed(plan.client, kFrame);
        const Box titleBar{view.x, view.y, view.width, kFrame.top};
        EXPECT_TRUE(Contains(screen, view));
        EXPECT_FALSE(Overlap(view, Tavrin(screen)));
        EXPECT_FALSE(Overlap(titleBar, Tavrin(screen)));
        // The floor here is kSmallestPanelScale, not the kMinPanelScale that the larger screens
        // are held to.
        EXPECT_GE(plan.scale, kSmallestPanelScale);
        const int scrollBar = plan.scrolls ? kScrollBarRoom : 0;
        EXPECT_LE(GridWidth(plan.columns, plan.scale) + scrollBar, plan.client.width);
        // The grid height for one turret in one column stands for one whole card, which must fit
        // even when the rest scrolls.
        EXPECT_LE(GridHeight(1, 1, plan.scale), plan.client.height) << "no whole card shows";
    }
}

TEST(PlanView, ScreenTooSmallToKeepClearStillHoldsTheWholeView)
{
    // No overlap check here: on these screens, lying wholly on the screen with the title bar at
    // the top comes before keeping clear of Tavrin.
    for (const Box& screen : {Box{0, 0, 640, 480}, Box{0, 0, 300, 200}}) {
        const ViewPlan plan = PlanView(screen, Tavrin(screen), kFrame, 3);
        EXPECT_TRUE(Contains(screen, Framed(plan.client, kFrame))) << screen.width << "x" << screen.height;
        EXPECT_TRUE(plan.scrolls);
        EXPECT_GE(plan.columns, 1);
        EXPECT_EQ(Framed(plan.client, kFrame).y, screen.y) << "its title bar is not at the top";
    }
}

// A card is as large with one or two launchers as with three, on any screen.
TEST(PlanView, FewerLaunchersNeverDrawLargerCards)
{
    for (const Box& screen : {Box{0, 0, 800, 600}, Box{0, 0, 1024, 768}, Box{0, 0, 1280, 1024},
                              Box{0, 0, 1366, 768}, Box{0, 0, 1920, 1080}}) {
        const double three = PlanView(screen, Tavrin(screen), kFrame, 3).scale;
        for (int turrets : {0, 1, 2}) {
            EXPECT_LE(PlanView(screen, Tavrin(screen), kFrame, turrets).scale, three)
                << screen.width << "x" << screen.height << " with " << turrets;
        }
    }
}

TEST(PlanView, NothingToAvoidUsesTheWholeScreen)
{
    const Box screen{0, 0, 1280, 1024};
    // An empty box means nothing to avoid. The scale must be exactly 1.0, and three columns put
    // the three turrets in one row.
    const ViewPlan plan = PlanView(screen, Box{}, kFrame, 3);
    EXPECT_EQ(plan.scale, 1.0);
    EXPECT_EQ(plan.columns, 3);
    EXPECT_FALSE(plan.scrolls);
}

TEST(PlanView, NoLauncherStillMakesAWindow)
{
    const Box screen{0, 0, 1024, 768};
    const ViewPlan plan = PlanView(screen, Tavrin(screen), kFrame, 0);
    EXPECT_FALSE(plan.client.Empty());
    EXPECT_TRUE(Contains(screen, Framed(plan.client, kFrame)));
}

} // namespace
