#include "TurretViewLayout.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace sim {

namespace {

constexpr int kGapToAvoided = 8; // between the view's frame and the window it keeps clear of

int PanelWidthAt(double scale)
{
    return int(std::floor(kPanelWidth * scale));
}

int PanelHeightAt(double scale)
{
    return int(std::floor(kPanelHeight * scale));
}

int Rows(int count, int columns)
{
    return std::max(1, (count + columns - 1) / columns);
}

// The largest scale at which `columns` panels fill no more than `width`.
double ScaleForWidth(int width, int columns)
{
    return double(width - 2 * kPanelSpacing - (columns - 1) * kPanelSpacing) / (columns * kPanelWidth);
}

double ScaleForHeight(int height, int rows)
{
    return double(height - 2 * kPanelSpacing - (rows - 1) * kPanelSpacing) / (rows * kPanelHeight);
}

// Rows that fit wholly into `height` at `scale`.
int VisibleRows(int height, double scale)
{
    return std::max(0, (height - kPanelSpacing) / (PanelHeightAt(scale) + kPanelSpacing));
}

struct Candidate {
    ViewPlan plan;
    int visible = 0; // panels seen without scrolling
};

double VisibleArea(const Candidate& c)
{
    return c.visible * c.plan.scale * c.plan.scale;
}

int EmptySlots(const Candidate& c, int count)
{
    return Rows(count, c.plan.columns) * c.plan.columns - count;
}

// Prefers all panels at once, then the larger scale, then a full last row and
// the wider grid; among scrolling plans, the larger visible panel area.
bool Better(const Candidate& a, const Candidate& b, int count)
{
    const bool aAll = a.visible >= count, bAll = b.visible >= count;
    if (aAll != bAll)
        return aAll;
    if (!aAll)
        return VisibleArea(a) > VisibleArea(b) + 1e-9;
    if (std::abs(a.plan.scale - b.plan.scale) > 1e-9)
        return a.plan.scale > b.plan.scale;
    if (EmptySlots(a, count) != EmptySlots(b, count))
        return EmptySlots(a, count) < EmptySlots(b, count);
    return a.plan.columns > b.plan.columns;
}

// The window's client box centred in `area`, which includes the frame.
Box Centred(const Box& area, const FrameMargins& frame, int width, int height)
{
    const int frameWidth = width + frame.left + frame.right;
    const int frameHeight = height + frame.top + frame.bottom;
    return {area.x + (area.width - frameWidth) / 2 + frame.left,
            area.y + (area.height - frameHeight) / 2 + frame.top, width, height};
}

// The panel scales a plan may use.
struct Scales {
    double smallest = kMinPanelScale;
    double largest = 1.0;
};

// Every arrangement that fits `area` (frame included), or none.
void TryArea(const Box& area, const FrameMargins& frame, int count, const Scales& scales, Candidate* best,
             bool* found)
{
    const int width = area.width - frame.left - frame.right;
    const int height = area.height - frame.top - frame.bottom;
    if (width <= 0 || height <= 0)
        return;
    const int slots = std::max(count, 1);
    for (int columns = 1; columns <= slots; ++columns) {
        Candidate c;
        c.plan.columns = columns;
        const int rows = Rows(count, columns);
        const double whole =
            std::min({scales.largest, ScaleForWidth(width, columns), ScaleForHeight(height, rows)});
        if (whole >= scales.smallest) {
            c.plan.scale = whole;
            c.visible = count;
            c.plan.client =
                Centred(area, frame, GridWidth(columns, whole), GridHeight(count, columns, whole));
        } else {
            const double scale = std::min(
                {scales.largest, ScaleForWidth(width - kScrollBarRoom, columns), ScaleForHeight(height, 1)});
            if (scale < scales.smallest)
                continue;
            const int visibleRows = std::max(1, VisibleRows(height, scale));
            c.plan.scale = scale;
            c.plan.scrolls = true;
            c.visible = std::min(count, visibleRows * columns);
            const int shownHeight = kPanelSpacing + visibleRows * (PanelHeightAt(scale) + kPanelSpacing);
            c.plan.client = Centred(area, frame, GridWidth(columns, scale) + kScrollBarRoom,
                                    std::min(height, shownHeight));
        }
        if (!*found || Better(c, *best, count)) {
            *best = c;
            *found = true;
        }
    }
}

} // namespace

bool Overlap(const Box& a, const Box& b)
{
    return !a.Empty() && !b.Empty() && a.x < b.Right() && b.x < a.Right() && a.y < b.Bottom() &&
           b.y < a.Bottom();
}

bool Contains(const Box& outer, const Box& inner)
{
    return inner.x >= outer.x && inner.y >= outer.y && inner.Right() <= outer.Right() &&
           inner.Bottom() <= outer.Bottom();
}

int GridWidth(int columns, double scale)
{
    return 2 * kPanelSpacing + columns * PanelWidthAt(scale) + (columns - 1) * kPanelSpacing;
}

int GridHeight(int count, int columns, double scale)
{
    const int rows = Rows(count, columns);
    return 2 * kPanelSpacing + rows * PanelHeightAt(scale) + (rows - 1) * kPanelSpacing;
}

Box CentredFrame(const Box& screen, int clientWidth, int clientHeight, const FrameMargins& frame)
{
    const int width = clientWidth + frame.left + frame.right;
    const int height = clientHeight + frame.top + frame.bottom;
    return {screen.x + (screen.width - width) / 2, screen.y + (screen.height - height) / 2, width, height};
}

namespace {

ViewPlan PlanWithin(const Box& screen, const Box& avoid, const FrameMargins& frame, int count, double largest)
{
    // The four bands of the screen around the avoided window; the whole
    // screen when there is nothing to avoid.
    std::vector<Box> areas;
    if (Overlap(screen, avoid)) {
        const int top = avoid.y - kGapToAvoided, bottom = avoid.Bottom() + kGapToAvoided;
        const int left = avoid.x - kGapToAvoided, right = avoid.Right() + kGapToAvoided;
        areas.push_back({screen.x, screen.y, screen.width, top - screen.y});
        areas.push_back({screen.x, bottom, screen.width, screen.Bottom() - bottom});
        areas.push_back({screen.x, screen.y, left - screen.x, screen.height});
        areas.push_back({right, screen.y, screen.Right() - right, screen.height});
    } else {
        areas.push_back(screen);
    }

    // Readable panels if they fit beside it; else, on a small screen
    // (800 x 600), smaller ones, so that the view still keeps clear of it.
    Candidate best;
    bool found = false;
    for (const double smallest : {kMinPanelScale, kSmallestPanelScale}) {
        for (const Box& area : areas)
            TryArea(area, frame, count, Scales{std::min(smallest, largest), largest}, &best, &found);
        if (found)
            return best.plan;
    }

    // Too small a screen to keep clear: the whole screen, smallest panels,
    // scrolling; at its top, where its title bar shows above the centred window.
    ViewPlan plan;
    plan.scale = kMinPanelScale;
    plan.scrolls = true;
    const int width = std::max(1, screen.width - frame.left - frame.right);
    const int height = std::max(1, screen.height - frame.top - frame.bottom);
    while (plan.columns < count && GridWidth(plan.columns + 1, plan.scale) + kScrollBarRoom <= width)
        ++plan.columns;
    plan.client =
        Centred(screen, frame, std::min(width, GridWidth(plan.columns, plan.scale) + kScrollBarRoom),
                std::min(height, GridHeight(count, plan.columns, plan.scale)));
    plan.client.y = screen.y + frame.top;
    return plan;
}

} // namespace

ViewPlan PlanView(const Box& screen, const Box& avoid, const FrameMargins& frame, int count)
{
    // Fewer panels are drawn no larger than three would be on the same screen.
    constexpr int kUsual = 3;
    const double largest = count < kUsual ? PlanWithin(screen, avoid, frame, kUsual, 1.0).scale : 1.0;
    return PlanWithin(screen, avoid, frame, count, largest);
}

} // namespace sim
