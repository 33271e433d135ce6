// Reading .ico files: Qt 6.4's reader drops the transparency mask of icons
// without an alpha channel (every pixel comes out opaque), so the layer applies it.
#pragma once

#include <QByteArray>
#include <QImage>

// The icon's first image, with its mask turned into alpha; null when unreadable.
QImage ReadIconFile(const QByteArray& file);
