// Where the turret view goes on the screen and how big its panels are drawn,
// so that it stays clear of the program it watches and wholly on the screen.
// Plain geometry, no Qt, so that every screen size can be tried in a test.
#pragma once

namespace sim {

// The panels' own size, at scale 1, and the space around them.
constexpr int kPanelWidth = 330;
constexpr int kPanelHeight = 334;
constexpr int kPanelSpacing = 10;           // between panels and around the grid
constexpr int kScrollBarRoom = 20;          // kept free beside the grid when it scrolls
constexpr double kMinPanelScale = 0.6;      // below this the captions are no longer readable
constexpr double kSmallestPanelScale = 0.5; // only to keep clear of the program on a small screen

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
    int Right() const { return x + width; }   // one past the last column
    int Bottom() const { return y + height; } // one past the last row
    bool Empty() const { return width <= 0 || height <= 0; }
};

bool Overlap(const Box& a, const Box& b);
bool Contains(const Box& outer, const Box& inner);

// What the window manager adds around a window's client area.
struct FrameMargins {
    int left = 0, top = 0, right = 0, bottom = 0;
};

struct ViewPlan {
    Box client; // the view's window without its frame, in screen coordinates
    int columns = 1;
    double scale = 1.0;   // panel size relative to kPanelWidth x kPanelHeight
    bool scrolls = false; // not every panel fits: the grid scrolls inside the window
};

// The grid of `count` panels in `columns` at `scale`, margins included.
int GridWidth(int columns, double scale);
int GridHeight(int count, int columns, double scale);

// Tavrin's window without its frame: its 222 x 178 dialog units in the dialog
// font, DejaVu Sans Condensed at 11 px (6 x 13 pixels a base unit).
constexpr int kTavrinWidth = 333;
constexpr int kTavrinHeight = 289;

// The frame of a window of `client` size centred on `screen`, as a program
// that centres itself (Tavrin does) places it.
Box CentredFrame(const Box& screen, int clientWidth, int clientHeight, const FrameMargins& frame);

// Plans the view of `count` turrets on `screen` (its available area) so that
// its frame keeps clear of `avoid`. It prefers showing every panel, as large as
// fits up to scale 1 (and no larger than three panels would be); when they
// cannot all be shown at kMinPanelScale, the grid scrolls. On a screen too
// small for that beside `avoid` (800 x 600), panels down to
// kSmallestPanelScale keep at least one whole beside it. The window itself
// always lies wholly on the screen.
ViewPlan PlanView(const Box& screen, const Box& avoid, const FrameMargins& frame, int count);

} // namespace sim
