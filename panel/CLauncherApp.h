// The Tavrin application: its start-up runs the control panel and ends.
#pragma once

#include "WinApp.h"

class CLauncherApp : public CWinApp {
public:
    CLauncherApp() = default;

    BOOL InitInstance() override;
};
