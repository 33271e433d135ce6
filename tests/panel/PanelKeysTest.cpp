// The keyboard on the control panel, through the framework's message path:
// the keypad drives the buttons, Enter and Escape never act on the window.
// Each test function runs in a process of its own (see CMakeLists.txt).
#include "PanelUnderTest.h"
#include "TestMain.h"

#include "DialogTesting.h"

#include <QKeyEvent>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

using Words = std::vector<std::string>;

namespace {

// Sends key events to the panel and checks which command words reach the virtual launchers and
// whether the dialog stays open. The keypad tests vary key, modifiers, focus and repetition. The
// dialog key tests send Return, Enter and Escape to the panel, then to a plain CDialog made from
// the same template, which must end with the matching result. Qt gives a keypad digit and a main
// row digit the same key code, so this modifier alone tells them apart.
const int kKeypad = Qt::KeypadModifier;

// Goes through the window handle, so Qt chooses the receiving widget by focus as for a real key.
// The modifiers are an int because the data columns store them that way.
void Press(QWidget* window, int key, int modifiers)
{
    QTest::keyClick(window->windowHandle(), static_cast<Qt::Key>(key), Qt::KeyboardModifiers(modifiers));
}

// The focus, by what has it: "list", "check box", "button" (Oben), "fire button".
QWidget* FocusTarget(const CDialog& dialog, const QString& which)
{
    // Any name not listed gives the fire button, so a misspelt one would silently test the wrong
    // control.
    const int id = which == "list"        ? IDC_LAUNCHER_LIST
                   : which == "check box" ? IDC_ALL_DEVICES
                   : which == "button"    ? IDC_UP
                                          : IDC_FIRE;
    return DialogTesting::Control(dialog, id);
}

// Makes twelve rows, three keys for each of four focus places. The result column matters only to
// the plain dialog; the panel test does not fetch it.
void AddFocusAndDialogKeyRows()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("result");
    for (const char* focus : {"list", "check box", "button", "fire button"}) {
        QTest::addRow("Return, %s", focus) << focus << int(Qt::Key_Return) << 0 << IDOK;
        QTest::addRow("keypad Enter, %s", focus) << focus << int(Qt::Key_Enter) << kKeypad << IDOK;
        QTest::addRow("Escape, %s", focus) << focus << int(Qt::Key_Escape) << 0 << IDCANCEL;
    }
}

} // namespace

class PanelKeysTest : public QObject {
    Q_OBJECT

private slots:
    void cleanupTestCase() { DropSharedPanel(); }

    void key_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("word"); // empty: nothing is sent

        // Indexed by digit, so the words follow the keypad's layout: 7 is up and to the left, 3
        // down and to the right, 5 in the middle stops and 0 fires.
        const char* const keypadWords[] = {"fire", "left+down", "down",    "right+down", "left",
                                           "stop", "right",     "left+up", "up",         "right+up"};
        for (int digit = 0; digit <= 9; ++digit) {
            QTest::addRow("keypad %d", digit) << Qt::Key_0 + digit << kKeypad << keypadWords[digit];
        }
        // The keypad with Num Lock off.
        const Qt::Key navigation[] = {Qt::Key_Insert, Qt::Key_End,   Qt::Key_Down,  Qt::Key_PageDown,
                                      Qt::Key_Left,   Qt::Key_Clear, Qt::Key_Right, Qt::Key_Home,
                                      Qt::Key_Up,     Qt::Key_PageUp};
        for (int digit = 0; digit <= 9; ++digit) {
            // The same ten keys in digit order, from Insert for 0 to Page Up for 9. They carry the
            // keypad modifier too, so the modifier alone must not be enough to send a command.
            QTest::addRow("keypad %d, Num Lock off", digit) << int(navigation[digit]) << kKeypad << "";
        }
        for (int digit = 0; digit <= 9; ++digit) {
            QTest::addRow("main row %d", digit) << Qt::Key_0 + digit << 0 << "";
        }
        QTest::newRow("Ctrl+keypad 8") << int(Qt::Key_8) << int(kKeypad | Qt::ControlModifier) << "up";
        QTest::newRow("Shift+keypad 8") << int(Qt::Key_8) << int(kKeypad | Qt::ShiftModifier) << "up";
        // Alt suppresses the command, while Ctrl and Shift in the rows above leave it working.
        QTest::newRow("Alt+keypad 8") << int(Qt::Key_8) << int(kKeypad | Qt::AltModifier) << "";
    }

    void key()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, word);
        PanelUnderTest* panel = SharedPanel(3);
        QVERIFY(panel);
        panel->List()->setCurrentIndex(1);
        panel->Launchers().Clear();

        Press(panel->Window(), key, modifiers);
        // An empty word demands silence from all three launchers; otherwise the selected one alone
        // gets exactly one word.
        if (word.isEmpty()) {
            QCOMPARE(panel->Launchers().Reached(), std::vector<int>{});
        } else {
            QCOMPARE(panel->Launchers().Received(1), Words{word.toStdString()});
            QCOMPARE(panel->Launchers().Reached(), std::vector<int>{1});
        }
        QVERIFY(!DialogTesting::HasEnded(panel->Dialog()));
    }

    void keypadWithAllDevices()
    {
        PanelUnderTest* panel = SharedPanel(3);
        QVERIFY(panel);
        panel->Click(panel->AllDevices());
        // The click was on the check box, so the focus is put on the list to give the key a known
        // starting point.
        panel->List()->setFocus();
        panel->Launchers().Clear();
        Press(panel->Window(), Qt::Key_8, kKeypad);
        for (int position = 0; position < 3; ++position) {
            QCOMPARE(panel->Launchers().Received(position), Words{"up"});
        }
    }

    void keypadWhateverHasTheFocus_data()
    {
        QTest::addColumn<QString>("focus");
        for (const char* focus : {"list", "opened list", "check box", "button", "fire button"}) {
            QTest::newRow(focus) << focus;
        }
    }

    void keypadWhateverHasTheFocus()
    {
        QFETCH(QString, focus);
        PanelUnderTest* panel = SharedPanel(3);
        QVERIFY(panel);
        panel->List()->setCurrentIndex(1);
        panel->Launchers().Clear();
        // FocusTarget does not know this name, so it is handled apart: the key has to go to the
        // popup's own window, because the panel's window would not show what the open list does
        // with it.
        if (focus == "opened list") {
            // The drop-down is a window of its own and takes the keys while it is open.
            panel->List()->setFocus();
            panel->List()->showPopup();
            QWidget* popup = QApplication::activePopupWidget();
            QVERIFY(popup);
            Press(popup, Qt::Key_8, kKeypad);
            panel->List()->hidePopup();
        } else {
            FocusTarget(panel->Dialog(), focus)->setFocus();
            Press(panel->Window(), Qt::Key_8, kKeypad);
        }
        QCOMPARE(panel->Launchers().Received(1), Words{"up"});
        QCOMPARE(panel->Launchers().Reached(), std::vector<int>{1});
    }

    void holdingAKey()
    {
        PanelUnderTest* panel = SharedPanel(3);
        QVERIFY(panel);
        panel->List()->setCurrentIndex(1);
        panel->Launchers().Clear();
        // As X delivers a held key: the press, then a release and a press per repeat, both
        // flagged as repeats, then the release.
        auto send = [](QEvent::Type type, bool repeat) {
            // Built by hand, since keyClick offers no way to mark a key as a repeat. It is sent
            // straight to the focus widget, which must therefore exist.
            QKeyEvent event(type, Qt::Key_4, Qt::KeypadModifier, QStringLiteral("4"), repeat);
            QCoreApplication::sendEvent(QApplication::focusWidget(), &event);
        };
        send(QEvent::KeyPress, false);
        for (int repeat = 0; repeat < 3; ++repeat) {
            send(QEvent::KeyRelease, true);
            send(QEvent::KeyPress, true);
        }
        // One word for the first press and one for each of the three repeats. The releases in
        // between add none, or there would be seven.
        QCOMPARE(panel->Launchers().Received(1), (Words{"left", "left", "left", "left"}));
        panel->Launchers().Clear();
        send(QEvent::KeyRelease, false);
        // Letting go sends nothing, not even a stop.
        QCOMPARE(panel->Launchers().Reached(), std::vector<int>{});
    }

    void dialogKeysLeaveThePanelOpen_data() { AddFocusAndDialogKeyRows(); }

    void dialogKeysLeaveThePanelOpen()
    {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        PanelUnderTest* panel = SharedPanel(3);
        QVERIFY(panel);
        FocusTarget(panel->Dialog(), focus)->setFocus();
        Press(panel->Window(), key, modifiers);
        QVERIFY(!DialogTesting::HasEnded(panel->Dialog()));
        QVERIFY(panel->Window()->isVisible());
        // Return on the focused check box must not toggle it either.
        QVERIFY(!panel->AllDevices()->isChecked());
        QCOMPARE(panel->Launchers().Reached(), std::vector<int>{});
    }

    // The same keys end a dialog of the framework that does not take them over.
    void dialogKeysEndAPlainDialog_data()
    {
        AddFocusAndDialogKeyRows();
        // Key 0 stands for no key at all: the test closes the window directly instead of pressing
        // something.
        QTest::newRow("close box") << "list" << 0 << 0 << IDCANCEL;
        QTest::newRow("Alt+F4") << "list" << int(Qt::Key_F4) << int(Qt::AltModifier) << IDCANCEL;
    }

    void dialogKeysEndAPlainDialog()
    {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, result);
        // The panel's template in the bare framework class. If the keys end this dialog, it is the
        // panel's own handling that keeps it open in the test above, and not keys that never
        // arrived.
        CDialog plain(IDD_LAUNCHER_DIALOG);
        DialogTesting::Open(plain);
        QWidget* window = DialogTesting::Window(plain);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        FocusTarget(plain, focus)->setFocus();
        if (key == 0) {
            window->close();
        } else {
            Press(window, key, modifiers);
        }
        QVERIFY(DialogTesting::HasEnded(plain));
        // Return and Enter must give IDOK; Escape, the close box and Alt+F4 must give IDCANCEL.
        QCOMPARE(DialogTesting::Result(plain), result);
        QVERIFY(!window->isVisible());
        DialogTesting::Close(plain);
    }
};

PANEL_TEST_MAIN(PanelKeysTest)
#include "PanelKeysTest.moc"
