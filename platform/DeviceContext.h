// What an HDC stands for: a painter on one widget.
#pragma once

#include <QPainter>
#include <QWidget>

struct DeviceContext {
    explicit DeviceContext(QWidget* target) : widget(target), painter(target) {}

    QWidget* widget;
    QPainter painter;
};
