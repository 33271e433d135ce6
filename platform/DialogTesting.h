// For tests: a dialog shown as DoModal shows it, without entering its loop,
// and the Qt side of its controls.
#pragma once

#include "Dialog.h"

#include <QImage>
#include <QWidget>

namespace DialogTesting {

void Open(CDialog& dialog);
void Close(CDialog& dialog);
bool HasEnded(const CDialog& dialog);
int Result(const CDialog& dialog);
QWidget* Window(const CDialog& dialog);
QWidget* Control(const CDialog& dialog, int id);
QImage IconImage(HICON icon);

} // namespace DialogTesting
