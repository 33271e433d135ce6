// Creates a dialog template's controls in a window.
#pragma once

#include "DialogTemplate.h"
#include "DialogUnits.h"

#include <QWidget>

#include <functional>

// Returns the first control with a tab stop. clicked gets the id of every button clicked.
QWidget* BuildControls(QWidget& window, const DialogTemplate& dialog, const DialogUnits& units,
                       const std::function<void(int)>& clicked);

// Window flags and size of the dialog's frame.
void ShapeWindow(QWidget& window, const DialogTemplate& dialog, const DialogUnits& units);
