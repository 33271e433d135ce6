#include "SystemMetrics.h"

int GetSystemMetrics(int index)
{
    switch (index) {
    case SM_CXICON:
    case SM_CYICON:
        return 32; // the standard icon on a standard display
    default:
        return 0;
    }
}
