/*
 * Draws a card per turret and keeps it in step with the turret's model. PostReport feeds a report
 * to the model under mutex_ and queues ShowFrame, which copies the states out under the same lock,
 * hands them to the panels and starts or stops the frame timer. The panels paint from their own
 * copy and never touch the models. The text descriptions are computed straight from the models at
 * the current time, so they do not depend on a frame having been shown. Models and panels are
 * matched by index, so both lists must keep the same order.
 */
#include "TurretView.h"
#include "TurretViewLayout.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>
#include <sstream>

namespace sim {

namespace {

constexpr int kFrameMilliseconds = 33; // about 30 frames per second
constexpr int kMaxColumns = 4;
constexpr int kMaxVisibleRows = 2; // more turrets scroll

const QColor kWindowBackground(0xe4, 0xe8, 0xee);
const QColor kCard(0xfd, 0xfd, 0xfe);
const QColor kCardBorder(0xc4, 0xcb, 0xd6);
const QColor kInk(0x22, 0x2a, 0x35);
const QColor kMuted(0x7a, 0x84, 0x92);
const QColor kRange(0xdd, 0xe8, 0xf6);
const QColor kRangeEdge(0x9d, 0xb7, 0xd9);
const QColor kBody(0x44, 0x4f, 0x5e);
const QColor kBarrel(0x2e, 0x6b, 0xc4);
const QColor kEndStop(0xd0, 0x3a, 0x2f);
const QColor kMoving(0x1f, 0x6f, 0xd6);
const QColor kFire(0xe0, 0x6a, 0x10);

// "/dev/bus/usb/001/002" -> "001/002": bus and address as lsusb writes them.
QString BusAddress(const std::string& node)
{
    // Skipping empty parts drops the piece before the leading slash. A node with fewer than two
    // pieces is returned unchanged.
    const QStringList pieces = QString::fromStdString(node).split('/', Qt::SkipEmptyParts);
    if (pieces.size() < 2)
        return QString::fromStdString(node);
    return pieces[pieces.size() - 2] + '/' + pieces.last();
}

QString Degrees(double degrees)
{
    return QString::asprintf("%+.0f°", degrees);
}

QFont Font(double points, bool bold = false)
{
    QFont font;
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

// A star at the muzzle, the tip of the barrel.
void PaintFlash(QPainter& p, QPointF tip, double size)
{
    QPainterPath star;
    constexpr int kRays = 8;
    // Sixteen points, 22.5 degrees apart, alternate between the full radius and 0.42 of it, which
    // gives eight rays.
    for (int i = 0; i < 2 * kRays; ++i) {
        const double angle = i * M_PI / kRays;
        const double radius = (i % 2 == 0) ? size : size * 0.42;
        const QPointF point(tip.x() + radius * std::cos(angle), tip.y() + radius * std::sin(angle));
        if (i == 0)
            star.moveTo(point);
        else
            star.lineTo(point);
    }
    star.closeSubpath();
    QRadialGradient glow(tip, size);
    glow.setColorAt(0.0, QColor(0xff, 0xfb, 0xd0));
    glow.setColorAt(0.5, QColor(0xff, 0xc4, 0x30));
    glow.setColorAt(1.0, QColor(0xf0, 0x6a, 0x10));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawPath(star);
}

// The allowed sweep of an axis as a pale sector, its stops as ticks; the stop
// the turret sits at turns red. Angles in Qt's convention (counter-clockwise
// from 3 o'clock, degrees).
void PaintRange(QPainter& p, QPointF centre, double radius, double fromQt, double spanQt, int stopHit)
{
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    p.setPen(QPen(kRangeEdge, 1));
    p.setBrush(kRange);
    // drawPie counts in sixteenths of a degree: the pan range from -45 over 270 degrees becomes
    // -720 and 4320.
    p.drawPie(box, int(fromQt * 16), int(spanQt * 16));

    const double ends[2] = {fromQt, fromQt + spanQt};
    for (int i = 0; i < 2; ++i) {
        const double a = ends[i] * M_PI / 180.0;
        // The sine is negated because y grows downwards on the widget while Qt's pie angles run
        // counter-clockwise.
        const QPointF dir(std::cos(a), -std::sin(a));
        // stopHit is 0 for no stop, 1 for the end at fromQt and 2 for the end at fromQt + spanQt.
        // Which of them is left, right, up or down depends on the caller.
        const bool hit = stopHit == i + 1;
        p.setPen(QPen(hit ? kEndStop : kRangeEdge, hit ? 4 : 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(centre + dir * (radius - 7), centre + dir * (radius + 3));
    }
}

} // namespace

// One turret's card: what it is, where it points, what it does.
class TurretPanel : public QWidget {
public:
    TurretPanel(const TurretLabel& label, QWidget* parent) : QWidget(parent), label_(label)
    {
        SetScale(1.0);
        setObjectName(QString("Launcher %1").arg(label.position));
        setAccessibleName(objectName());
    }

    void Show(const TurretState& state)
    {
        state_ = state;
        // Screen readers (and tests) get the motion the card shows.
        const QString words = QString::fromStdString(MotionWords(state));
        // Show runs for each frame, about 30 times a second during motion, so the description is
        // set only when the words really change.
        if (accessibleDescription() != words)
            setAccessibleDescription(words);
        update();
    }

    // Drawn at kPanelWidth x kPanelHeight and scaled, so that a smaller card
    // shows the same picture.
    void SetScale(double scale)
    {
        scale_ = scale;
        // Rounds down just as PanelWidthAt and PanelHeightAt do in the layout code. GridWidth and
        // GridHeight then predict the real size of the grid; another rounding here would make the
        // planned window miss it by some pixels.
        setFixedSize(int(std::floor(kPanelWidth * scale)), int(std::floor(kPanelHeight * scale)));
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(scale_, scale_);
        // The outline is centred on the rectangle's edge, so the half-unit inset keeps its whole
        // width inside the card instead of having it clipped.
        const QRectF card = QRectF(0, 0, kPanelWidth, kPanelHeight).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(kCardBorder, 1));
        p.setBrush(kCard);
        p.drawRoundedRect(card, 8, 8);

        PaintHeader(p);
        PaintTopView(p, QRectF(12, 40, 150, 168));
        PaintSideView(p, QRectF(168, 40, 150, 168));
        PaintStatus(p, QRectF(14, 214, kPanelWidth - 28, 50));
        PaintReport(p, QRectF(14, 268, kPanelWidth - 28, 68));
    }

private:
    void PaintHeader(QPainter& p)
    {
        p.setPen(kInk);
        p.setFont(Font(12, true));
        p.drawText(QRectF(14, 8, 200, 24), Qt::AlignLeft | Qt::AlignVCenter,
                   QString("Launcher %1").arg(label_.position));
        p.setPen(kMuted);
        p.setFont(Font(9));
        p.drawText(QRectF(kPanelWidth - 164, 8, 150, 24), Qt::AlignRight | Qt::AlignVCenter,
                   "USB " + BusAddress(label_.node));
        p.setPen(QPen(kCardBorder, 1));
        p.drawLine(QPointF(12, 36), QPointF(kPanelWidth - 12, 36));
    }

    void PaintCaption(QPainter& p, const QRectF& area, const QString& title, double degrees, bool atStop)
    {
        p.setFont(Font(8.5));
        p.setPen(kMuted);
        p.drawText(QRectF(area.left(), area.bottom() - 18, area.width() / 2, 18),
                   Qt::AlignLeft | Qt::AlignVCenter, title);
        p.setFont(Font(10, true));
        p.setPen(atStop ? kEndStop : kInk);
        p.drawText(QRectF(area.center().x(), area.bottom() - 18, area.width() / 2 - 4, 18),
                   Qt::AlignRight | Qt::AlignVCenter, Degrees(degrees));
    }

    // Seen from above, front at the top; the barrel turns clockwise for right.
    void PaintTopView(QPainter& p, const QRectF& area)
    {
        const QPointF centre(area.center().x(), area.top() + 72);
        const double radius = 64;
        const double pan = state_.panDegrees;
        // The range passed below starts at 90 - 135 = -45, which is the right stop. A positive pan
        // at a stop is therefore end 1, and the left stop, at 225, is end 2.
        const int stopHit = !state_.panAtEndStop ? 0 : (pan > 0 ? 1 : 2);
        // Qt measures counter-clockwise from 3 o'clock: +135 right is -45, -135 left is 225.
        PaintRange(p, centre, radius, 90 - kPanMaxDegrees, kPanMaxDegrees - kPanMinDegrees, stopHit);

        p.setPen(QPen(kMuted, 1, Qt::DashLine));
        p.drawLine(centre, centre + QPointF(0, -radius + 4));

        p.save();
        p.translate(centre);
        // QPainter rotates clockwise for positive angles, as pan does, so no sign change is
        // needed. The barrel is drawn pointing up, from y -56 to the centre, and the rotation
        // turns it to the right place.
        p.rotate(pan);
        p.setPen(Qt::NoPen);
        p.setBrush(kBarrel);
        p.drawRoundedRect(QRectF(-7, -radius + 8, 14, radius - 8), 4, 4);
        p.setBrush(kBody);
        p.drawEllipse(QPointF(0, 0), 20, 20);
        p.setBrush(kBody.lighter(140));
        p.drawEllipse(QPointF(0, 0), 7, 7);
        p.restore();

        if (state_.flashing) {
            // The painter is no longer rotated here, so the muzzle is computed: pan 0 gives the
            // offset (0, -62), straight up, and pan 90 gives (62, 0), to the right.
            const double a = pan * M_PI / 180.0;
            PaintFlash(p, centre + QPointF(std::sin(a), -std::cos(a)) * (radius - 2), 18);
        }
        PaintCaption(p, area, "Schwenk", pan, state_.panAtEndStop);
    }

    // Seen from the right side, front to the right; the barrel lifts for up.
    void PaintSideView(QPainter& p, const QRectF& area)
    {
        const QPointF pivot(area.left() + 44, area.top() + 104);
        const double radius = 92;
        const double tilt = state_.tiltDegrees;
        // The opposite order to the top view: this range starts at the lower limit, so end 1 is
        // the low stop and end 2 the high one.
        const int stopHit = !state_.tiltAtEndStop ? 0 : (tilt < 0 ? 1 : 2);
        // Tilt already fits Qt's convention, with 0 at 3 o'clock and up counter-clockwise, so the
        // limits go in unchanged: from -5 over 40 degrees.
        PaintRange(p, pivot, radius, kTiltMinDegrees, kTiltMaxDegrees - kTiltMinDegrees, stopHit);

        const double groundY = pivot.y() + 34;
        p.setPen(QPen(kMuted, 1));
        p.drawLine(QPointF(area.left() + 6, groundY), QPointF(area.right() - 6, groundY));
        p.setPen(Qt::NoPen);
        p.setBrush(kBody);
        QPainterPath foot;
        foot.moveTo(pivot + QPointF(-10, 0));
        foot.lineTo(pivot + QPointF(10, 0));
        foot.lineTo(pivot + QPointF(26, 34));
        foot.lineTo(pivot + QPointF(-26, 34));
        foot.closeSubpath();
        p.drawPath(foot);

        p.save();
        p.translate(pivot);
        // Positive rotation is clockwise and would lower the barrel, hence the minus sign.
        p.rotate(-tilt);
        p.setBrush(kBarrel);
        p.drawRoundedRect(QRectF(-14, -8, radius - 4, 16), 4, 4);
        p.restore();
        p.setBrush(kBody.lighter(140));
        p.drawEllipse(pivot, 6, 6);

        if (state_.flashing) {
            const double a = tilt * M_PI / 180.0;
            PaintFlash(p, pivot + QPointF(std::cos(a), -std::sin(a)) * (radius - 14), 18);
        }
        PaintCaption(p, area, "Neigung", tilt, state_.tiltAtEndStop);
    }

    void PaintStatus(QPainter& p, const QRectF& area)
    {
        const bool moving = state_.motion.pan != 0 || state_.motion.tilt != 0;
        p.setFont(Font(15, true));
        // A shot under way takes precedence over motion, so a turret that turns while cocking
        // shows the fire colour.
        p.setPen(state_.cocking ? kFire : moving ? kMoving : kMuted);
        p.drawText(QRectF(area.left(), area.top(), area.width(), 26), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::fromStdString(MotionWords(state_)));

        // The magazine: one dot per rocket, hollow once fired.
        const double dotY = area.top() + 13;
        for (int i = 0; i < kMagazineShots; ++i) {
            // Placed from the right edge inwards: dot 3 sits 8 units from it and dot 0 sits 62.
            // With three shots left, dots 0 to 2 are filled and the rightmost is hollow, so the
            // row empties from the right.
            const QPointF dot(area.right() - 8 - (kMagazineShots - 1 - i) * 18, dotY);
            const bool loaded = i < state_.shotsLeft;
            p.setPen(QPen(loaded ? kFire : kCardBorder, 1.5));
            p.setBrush(loaded ? QBrush(kFire) : Qt::NoBrush);
            p.drawEllipse(dot, 6, 6);
        }

        p.setFont(Font(9));
        p.setPen(state_.shotsLeft == 0 ? kEndStop : kMuted);
        const QString shots =
            state_.shotsLeft == 0
                ? QString("Schüsse %1 · Magazin leer").arg(state_.shotsFired)
                : QString("Schüsse %1 · übrig %2").arg(state_.shotsFired).arg(state_.shotsLeft);
        p.drawText(QRectF(area.left(), area.top() + 28, area.width(), 18), Qt::AlignLeft | Qt::AlignVCenter,
                   shots);
        if (state_.panAtEndStop || state_.tiltAtEndStop) {
            p.setPen(kEndStop);
            p.drawText(QRectF(area.left(), area.top() + 28, area.width(), 18),
                       Qt::AlignRight | Qt::AlignVCenter, "Anschlag");
        }
    }

    // The last report, 16 bytes a row; set bytes stand out.
    void PaintReport(QPainter& p, const QRectF& area)
    {
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPointSizeF(7.5);
        p.setFont(mono);
        // lastReport is all zeros before the first report, so only the counter can tell that apart
        // from a received report of zeros.
        if (state_.reportsReceived == 0) {
            p.setPen(kMuted);
            p.drawText(area, Qt::AlignLeft | Qt::AlignTop, "noch kein Bericht");
            return;
        }
        const QFontMetricsF metrics(mono);
        const double cell = metrics.horizontalAdvance("00 ");
        const double line = metrics.height() + 1;
        constexpr int kPerRow = 16;
        for (std::size_t i = 0; i < kTurretReportSize; ++i) {
            const std::uint8_t byte = state_.lastReport[i];
            // Adds half a cell after the eighth byte of a row, and the ascent because drawText
            // places text at a point by its baseline. Byte 24 is in row 1, column 8, so it starts
            // 8.5 cells from the left.
            const QPointF at(area.left() + (i % kPerRow) * cell + (i % kPerRow >= 8 ? cell / 2 : 0),
                             area.top() + (i / kPerRow) * line + metrics.ascent());
            p.setPen(byte != 0 ? kInk : kCardBorder.darker(115));
            p.drawText(at, QString::asprintf("%02x", byte));
        }
    }

    TurretLabel label_;
    // A copy owned by the GUI side, so painting needs no lock and shows one consistent moment even
    // if a report arrives meanwhile.
    TurretState state_;
    double scale_ = 1.0;
};

TurretView::TurretView(const std::vector<TurretLabel>& turrets, QWidget* parent) : QWidget(parent)
{
    setWindowTitle("Virtuelle Launcher");
    // A window to look at: the keys stay with the program being steered,
    // whatever is clicked or scrolled here.
    setWindowFlag(Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    QPalette background = palette();
    background.setColor(QPalette::Window, kWindowBackground);
    setPalette(background);
    setAutoFillBackground(true);

    grid_ = new QWidget;
    gridLayout_ = new QGridLayout(grid_);
    gridLayout_->setSpacing(kPanelSpacing);
    gridLayout_->setContentsMargins(kPanelSpacing, kPanelSpacing, kPanelSpacing, kPanelSpacing);
    // Filling both lists in one loop gives a turret and its panel the same index, which ShowFrame
    // relies on.
    for (const TurretLabel& label : turrets) {
        turrets_.push_back({label, TurretModel()});
        panels_.push_back(new TurretPanel(label, grid_));
    }

    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(grid_);
    scroll->setAlignment(Qt::AlignCenter);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    const int count = int(turrets.size());
    // Up to three turrets share one row and four make a 2 x 2 grid. Five or six take three
    // columns, seven or more take four. No turrets still gives one column, which keeps the
    // divisions by columns valid.
    const int columns = count <= 3   ? std::max(count, 1)
                        : count == 4 ? 2
                                     : std::min(kMaxColumns, (count + 1) / 2);
    Arrange(columns, 1.0);
    // Rows are rounded up and then capped: nine turrets in four columns need three rows, so two
    // are shown and room is added for the scroll bar.
    const int rows = std::min((count + columns - 1) / columns, kMaxVisibleRows);
    const int scrollBar = count > columns * kMaxVisibleRows ? kScrollBarRoom : 0;
    // With one column, the count passed to GridHeight is the number of rows, so this is the height
    // of just the visible rows.
    resize(GridWidth(columns, 1.0) + scrollBar, GridHeight(std::max(rows, 1), 1, 1.0));

    // Must come after the child widgets have been created, since it reaches only those that exist
    // now. The search covers the scroll area's inner widgets but not the view itself, which is set
    // separately.
    for (QWidget* widget : findChildren<QWidget*>())
        widget->setFocusPolicy(Qt::NoFocus);
    setFocusPolicy(Qt::NoFocus);

    frameTimer_.setInterval(kFrameMilliseconds);
    connect(&frameTimer_, &QTimer::timeout, this, [this] { ShowFrame(); });
    ShowFrame();
}

void TurretView::Arrange(int columns, double scale)
{
    columns = std::max(columns, 1);
    for (std::size_t i = 0; i < panels_.size(); ++i) {
        // Takes the panel out of its old cell before it gets a new one. On the constructor's call
        // no panel is in the layout yet and this does nothing.
        gridLayout_->removeWidget(panels_[i]);
        panels_[i]->SetScale(scale);
        gridLayout_->addWidget(panels_[i], int(i) / columns, int(i) % columns);
    }
    // The scroll area does not resize its widget by itself, so the grid must be fitted to the new
    // panel sizes here.
    grid_->adjustSize();
}

void TurretView::PostReport(int position, const std::vector<std::uint8_t>& report)
{
    // Apply reads kTurretReportSize bytes without knowing the length, so the size has to be
    // checked before the call.
    if (report.size() != kTurretReportSize)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const int index = IndexOf(position);
        if (index < 0)
            return;
        turrets_[index].model.Apply(report.data(), Now());
    }
    // The queued call runs ShowFrame on the view's own thread, where widgets and the timer may be
    // used, and the caller does not wait for it. It is posted after the lock is released, as
    // ShowFrame takes the same mutex.
    QMetaObject::invokeMethod(
        this, [this] { ShowFrame(); }, Qt::QueuedConnection);
}

std::string TurretView::DescribeState(int position) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const int index = IndexOf(position);
    return index < 0 ? std::string() : Describe(turrets_[index], Now());
}

void TurretView::WriteStates(std::ostream& out) const
{
    // One lock and one time for all lines, so they describe the same moment. Calling DescribeState
    // in the loop would lock the non-recursive mutex a second time.
    std::lock_guard<std::mutex> lock(mutex_);
    const double now = Now();
    for (const Turret& turret : turrets_)
        out << Describe(turret, now) << '\n';
}

void TurretView::UseClock(std::function<double()> nowSeconds)
{
    std::lock_guard<std::mutex> lock(mutex_);
    clock_ = std::move(nowSeconds);
}

// Callers hold mutex_, which guards clock_. A replacement clock thus runs under the lock and must
// not call back into methods that take it. An empty function selects the steady clock, counted
// from the view's construction.
double TurretView::Now() const
{
    if (clock_)
        return clock_();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

// Callers hold mutex_. If two labels shared a position, the first would be the one found.
int TurretView::IndexOf(int position) const
{
    for (std::size_t i = 0; i < turrets_.size(); ++i)
        if (turrets_[i].label.position == position)
            return int(i);
    return -1;
}

std::string TurretView::Describe(const Turret& turret, double now) const
{
    const TurretState state = turret.model.StateAt(now);
    char angles[64];
    // Gives for example "turret 1 pan=60.0 tilt=0.0 motion=rechts shots=0". The motion words may
    // contain spaces and a comma, which matters to whoever splits the line.
    std::snprintf(angles, sizeof angles, "pan=%.1f tilt=%.1f", state.panDegrees, state.tiltDegrees);
    std::ostringstream line;
    line << "turret " << turret.label.position << ' ' << angles << " motion=" << MotionWords(state)
         << " shots=" << state.shotsFired;
    return line.str();
}

void TurretView::ShowFrame()
{
    std::vector<TurretState> states;
    bool animating = false;
    {
        // The lock covers only the calculation. The panels are updated after it is released, so a
        // thread posting a report does not wait for them.
        std::lock_guard<std::mutex> lock(mutex_);
        const double now = Now();
        for (const Turret& turret : turrets_) {
            states.push_back(turret.model.StateAt(now));
            animating = animating || turret.model.Animating(now);
        }
    }
    for (std::size_t i = 0; i < panels_.size(); ++i)
        panels_[i]->Show(states[i]);

    // An active timer is left alone, because starting it again would restart its interval, and
    // reports closer together than 33 ms would keep postponing the frame. When motion ends, the
    // resting state has already been handed to the panels above, so stopping here loses nothing;
    // the next report's queued ShowFrame starts the timer again if needed.
    if (animating && !frameTimer_.isActive())
        frameTimer_.start();
    else if (!animating)
        frameTimer_.stop();
}

} // namespace sim
