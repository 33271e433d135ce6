// CComboBox: a drop-down list control.
#pragma once

#include "Wnd.h"

constexpr int CB_ERR = -1;

class CComboBox : public CWnd {
public:
    // Appends an entry (the list is not sorted); returns its position.
    int AddString(const char* text);
    // Selects position index, or nothing for -1; CB_ERR when index is out of range.
    int SetCurSel(int index);
    // The selected position, CB_ERR when nothing is selected.
    int GetCurSel() const;
};
