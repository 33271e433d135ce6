// The control panel, open on virtual launchers, with its controls at hand.
#pragma once

#include "CLauncherDlg.h"
#include "VirtualLaunchers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

class PanelUnderTest {
public:
    // The launchers exist before the dialog counts them.
    explicit PanelUnderTest(int launchers);
    ~PanelUnderTest();

    VirtualLaunchers& Launchers() { return launchers_; }
    CLauncherDlg& Dialog() { return dialog_; }
    QWidget* Window() const;
    QComboBox* List() const;
    QCheckBox* AllDevices() const;
    QPushButton* Button(int id) const;

    // A real mouse click on a control.
    void Click(QWidget* control) const;
    // Back to the state after opening: entry 0 chosen, "Alle Geräte" clear, nothing received.
    void Reset();

private:
    VirtualLaunchers launchers_;
    CLauncherDlg dialog_;
};

// One panel for the whole process: libusb keeps its device lists for the life of a process.
// Skips the test when the process already holds a panel on another number of launchers.
PanelUnderTest* SharedPanel(int launchers);
void DropSharedPanel();
