// CWinApp: the one application object of a program; main() runs its InitInstance.
#pragma once

#include "Types.h"

class CWinApp {
public:
    CWinApp();
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // Start-up; returning FALSE ends the program without a message loop.
    virtual BOOL InitInstance();

    // The icon resource id at the standard icon size; throws ResourceError when it cannot be read.
    HICON LoadIcon(UINT id) const;

protected:
    // Kept for the framework's start-up sequence; Qt's widgets always have their 3-D look.
    BOOL Enable3dControls();
};

CWinApp* AfxGetApp();

// Kept for the framework's start-up sequence; Qt needs no control container.
void AfxEnableControlContainer();
