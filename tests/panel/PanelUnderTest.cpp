/*
 * Opens one dialog on virtual launchers and drives it for the tests. SharedPanel builds the panel
 * on its first call and hands the same one out afterwards, reset each time, until DropSharedPanel
 * destroys it. The accessors look their control up by id on each call and keep no pointers.
 */
#include "PanelUnderTest.h"

#include "DialogTesting.h"

#include <QTest>

#include <memory>

PanelUnderTest::PanelUnderTest(int launchers) : launchers_(launchers)
{
    DialogTesting::Open(dialog_);
    QVERIFY(QTest::qWaitForWindowExposed(Window()));
}

PanelUnderTest::~PanelUnderTest()
{
    DialogTesting::Close(dialog_);
}

QWidget* PanelUnderTest::Window() const
{
    return DialogTesting::Window(dialog_);
}

QComboBox* PanelUnderTest::List() const
{
    return qobject_cast<QComboBox*>(DialogTesting::Control(dialog_, IDC_LAUNCHER_LIST));
}

QCheckBox* PanelUnderTest::AllDevices() const
{
    return qobject_cast<QCheckBox*>(DialogTesting::Control(dialog_, IDC_ALL_DEVICES));
}

QPushButton* PanelUnderTest::Button(int id) const
{
    return qobject_cast<QPushButton*>(DialogTesting::Control(dialog_, id));
}

void PanelUnderTest::Click(QWidget* control) const
{
    // Through the window, so the click lands on whatever lies on top at that point.
    const QPoint where = control->mapTo(Window(), control->rect().center());
    QTest::mouseClick(Window()->windowHandle(), Qt::LeftButton, Qt::NoModifier, where);
}

void PanelUnderTest::Reset()
{
    // The box is clicked only while checked, since a click on a clear one would check it.
    if (AllDevices()->isChecked()) {
        Click(AllDevices());
    }
    if (List()->count() > 0) {
        List()->setCurrentIndex(0);
    }
    List()->setFocus();
    // Comes last, so that whatever the steps above made the dialog send is forgotten too.
    launchers_.Clear();
}

namespace {

std::unique_ptr<PanelUnderTest> sharedPanel;

} // namespace

PanelUnderTest* SharedPanel(int launchers)
{
    if (!sharedPanel) {
        sharedPanel = std::make_unique<PanelUnderTest>(launchers);
    }
    // A panel on 3 launchers asked for 130 gives null and is left as it was, without a reset.
    if (sharedPanel->Launchers().Count() != launchers) {
        return nullptr;
    }
    sharedPanel->Reset();
    return sharedPanel.get();
}

void DropSharedPanel()
{
    sharedPanel.reset();
}
