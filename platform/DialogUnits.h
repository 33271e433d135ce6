// The dialog font and dialog units.
#pragma once

#include "DialogTemplate.h"

#include <QFont>
#include <QPoint>
#include <QRect>
#include <QSize>

// The font a template names, with faces this desktop lacks replaced by the closest one here.
QFont DialogFont(const DialogTemplate& dialog);

// A dialog unit is a quarter of the base width and an eighth of the base height.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);
    int BaseWidth() const { return baseWidth_; }
    int BaseHeight() const { return baseHeight_; }

    int X(int units) const;
    int Y(int units) const;
    QSize Size(int width, int height) const { return QSize(X(width), Y(height)); }
    QRect Rect(int x, int y, int width, int height) const
    {
        return QRect(QPoint(X(x), Y(y)), Size(width, height));
    }

private:
    int baseWidth_;
    int baseHeight_;
};
