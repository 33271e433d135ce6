// The program's resources, bound into it with Qt's resource system under
// ":/dialog/<id>", ":/icon/<id>" and ":/version".
#pragma once

#include "DialogTemplate.h"
#include "Types.h"

#include <QIcon>
#include <QImage>

// The language the program's resources are written in and marked with
// (lang in the .qrc, as LANGUAGE in a Windows resource script); found in
// any locale.
constexpr const char* kResourceLanguage = "de_DE";

struct IconResource {
    unsigned id = 0;
    QImage image; // at the standard icon size
    QIcon icon;
};

// Loaded once and kept for the life of the process, as shared icons are.
// A missing or unreadable icon, like a broken template, throws ResourceError.
HICON LoadIconResource(unsigned id);
QIcon IconOf(HICON icon);

DialogTemplate LoadDialogTemplate(unsigned id);

// Publishes the version resource as the application's version and locale.
void ApplyVersionResource();
