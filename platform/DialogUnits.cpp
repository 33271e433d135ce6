#include "DialogUnits.h"

#include <QFontMetrics>
#include <QString>

namespace {

struct FaceSubstitute {
    const char* face;
    const char* substitute;
};

// 8 pt "MS Sans Serif" has base units of 6 x 13 pixels; DejaVu Sans Condensed at the same
// pixel size has 6 x 13 too, so layouts keep their proportions (DejaVu Sans would be 7 x 13).
const FaceSubstitute kSubstitutes[] = {
    {"MS Sans Serif", "DejaVu Sans Condensed"},
    {"MS Shell Dlg", "DejaVu Sans Condensed"},
};

// Points to pixels at the standard 96 dots per inch, rounded as the platform does.
int PointsToPixels(int points)
{
    return (points * 96 + 36) / 72;
}

// a * b / c rounded to the nearest integer.
int MulDiv(int a, int b, int c)
{
    const long long product = static_cast<long long>(a) * b;
    return static_cast<int>(product >= 0 ? (2 * product + c) / (2 * c) : -((-2 * product + c) / (2 * c)));
}

} // namespace

QFont DialogFont(const DialogTemplate& dialog)
{
    QString face = QString::fromStdString(dialog.fontFace);
    for (const FaceSubstitute& each : kSubstitutes) {
        if (face.compare(QLatin1String(each.face), Qt::CaseInsensitive) == 0) {
            face = QLatin1String(each.substitute);
        }
    }
    QFont font(face);
    font.setPixelSize(PointsToPixels(dialog.fontPoints));
    return font;
}

DialogUnits::DialogUnits(const QFont& font)
{
    const QFontMetrics metrics(font);
    const int letters =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    baseWidth_ = (letters / 26 + 1) / 2;
    baseHeight_ = metrics.height();
}

int DialogUnits::X(int units) const
{
    return MulDiv(units, baseWidth_, 4);
}

int DialogUnits::Y(int units) const
{
    return MulDiv(units, baseHeight_, 8);
}
