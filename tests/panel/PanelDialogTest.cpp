// The control panel on virtual launchers: the list, the target rule, the buttons and the window.
// Each test function runs in a process of its own (see CMakeLists.txt).
#include "PanelUnderTest.h"
#include "TestMain.h"

#include "DialogTesting.h"
#include "WinApp.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QLocale>
#include <QResource>
#include <QStringList>
#include <QTest>

#include <string>
#include <vector>

using Words = std::vector<std::string>;
// Drives the panel as a user would and reads the effect at the virtual launchers. A test gets a
// panel with a given number of launchers from SharedPanel, sets the list or the check box, clicks
// a button, and compares the words each launcher received and the positions that were reached at
// all. The table of buttons ties control, command word and icon together for the tests that go
// through all of them. The later tests look at the window itself: size, flags, resources, tab
// order and its minimised painting.
Q_DECLARE_METATYPE(Words)

namespace {

// Reads the entries in display order, so a comparison with NumberedEntries checks number, text and
// order at once.
QStringList Entries(const QComboBox* list)
{
    QStringList entries;
    for (int i = 0; i < list->count(); ++i) {
        entries << list->itemText(i);
    }
    return entries;
}

QStringList NumberedEntries(int count)
{
    QStringList entries;
    for (int i = 0; i < count; ++i) {
        entries << QStringLiteral("Launcher %1").arg(i);
    }
    return entries;
}

// The name labels the test row, the id finds the control, the word is what a launcher must
// receive, and the icon is the resource the button must show.
struct ButtonCase {
    const char* name;
    int id;
    const char* word;
    unsigned icon;
};

// The command, all-devices and icon tests loop over this table, so a button added to the panel is
// covered by them only once it has a row here.
const ButtonCase kButtons[] = {
    {"Links Oben", IDC_LEFT_UP, "left+up", IDI_LEFT_UP},
    {"Oben", IDC_UP, "up", IDI_UP},
    {"Rechts Oben", IDC_RIGHT_UP, "right+up", IDI_RIGHT_UP},
    {"Links", IDC_LEFT, "left", IDI_LEFT},
    {"Rechts", IDC_RIGHT, "right", IDI_RIGHT},
    {"Links Unten", IDC_LEFT_DOWN, "left+down", IDI_LEFT_DOWN},
    {"Unten", IDC_DOWN, "down", IDI_DOWN},
    {"Rechts Unten", IDC_RIGHT_DOWN, "right+down", IDI_RIGHT_DOWN},
    {"Stop", IDC_STOP, "stop", IDI_STOP},
    {"Feuer", IDC_FIRE, "fire", IDI_FIRE},
};

} // namespace

class PanelDialogTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this after the last test function, so the shared panel is gone before the
    // program leaves main.
    void cleanupTestCase() { DropSharedPanel(); }

    void threeLaunchers()
    {
        PanelUnderTest* panel = SharedPanel(3);
        QVERIFY(panel);
        QCOMPARE(Entries(panel->List()), NumberedEntries(3));
        QCOMPARE(panel->List()->currentIndex(), 0);

        // Entry 0 is selected at the start, so choosing 2 proves that the press uses the current
        // selection. Received checks what arrived there, and Reached that no other launcher got
        // anything.
        panel->List()->setCurrentIndex(2);
        panel->Click(panel->Button(IDC_FIRE));
        QCOMPARE(panel->Launchers().Received(2), Words{"fire"});
        QCOMPARE(panel->Launchers().Reached(), std::vector<int>{2});
    }

    void twelveLaunchers()
    {
        PanelUnderTest* panel = SharedPanel(12);
        QVERIFY(panel);
        // Numeric, not sorted as text ("Launcher 10" before "Launcher 2").
        QCOMPARE(Entries(panel->List()), NumberedEntries(12));

        // In text order the entries would run 0, 1, 10, 11, 2 and so on, which puts "Launcher 8"
        // at position 10. The press shows that position and launcher number agree beyond one
        // digit.
        panel->List()->setCurrentIndex(10);
        panel->Click(panel->Button(IDC_UP));
        QCOMPARE(panel->Launchers().Received(10), Words{"up"});
        QCOMPARE(panel->Launchers().Reached(), std::vector<int>{10});
    }

    void moreLaunchersThanIndexes()
    {
        // 130 launchers fill positions 0 to 129, two more than the indexes 0 to 127 can address.
        PanelUnderTest* panel = SharedPanel(130);
        QVERIFY(panel);
        QCOMPARE(Entries(panel->List()), NumberedEntries(130));

        panel->List()->setCurrentIndex(127); // the last index the library takes
        panel->Click(panel->Button(IDC_UP));
        QCOMPARE(panel->Launchers().Reached(), std::vector<int>{127});

        // These two are listed but cannot be addressed. A press must send nothing, rather than
        // wrap round or fall back to another launcher. Each pass clears the log first, or the
        // command sent to 127 would still be in it.
        for (int position : {128, 129}) {
            panel->Launchers().Clear();
            panel->List()->setCurrentIndex(position);
            panel->Click(panel->Button(IDC_UP));
            QCOMPARE(panel->Launchers().Reached(), std::vector<int>{});
        }
    }

    void noLauncher()
    {
        PanelUnderTest* panel = SharedPanel(0);
        QVERIFY(panel);
        // A device that is no launcher is present, so the test can tell "nothing sent" from "sent
        // to whatever is there".
        const std::string mouse = panel->Launchers().AddForeignDevice();
        QCOMPARE(panel->List()->count(), 0);
        QCOMPARE(panel->List()->currentIndex(), -1);

        // Tries both ways of having no target: no selection (index -1), then all devices with none
        // attached. Neither may touch the foreign device or end the dialog.
        panel->Click(panel->Button(IDC_UP));
        panel->Click(panel->AllDevices());
        QVERIFY(!panel->List()->isEnabled());
        panel->Click(panel->Button(IDC_UP));
        QCOMPARE(panel->Launchers().ControlTransfersTo(mouse), 0);
        QVERIFY(!DialogTesting::HasEnded(panel->Dialog()));
    }

    void allDevices()
    {
        PanelUnderTest* panel = SharedPanel(3);
        QVERIFY(panel);
        // Chosen before the box is ticked, to show that disabling the list keeps the selection for
        // later.
        panel->List()->setCurrentIndex(1);

        panel->Click(panel->AllDevices());
        QVERIFY(panel->AllDevices()->isChecked());
        QVERIFY(!panel->List()->isEnabled());
        QCOMPARE(panel->List()->currentIndex(), 1);
        for (const ButtonCase& button : kButtons) {
            // Cleared for each button, so every launcher must hold exactly one word, the current
            // one; a command sent twice would show as two.
            panel->Launchers().Clear();
            panel->Click(panel->Button(button.id));
            for (int position = 0; position < 3; ++position) {
                QCOMPARE(panel->Launchers().Received(position), Words{button.word});
            }
        }

        // The space bar toggles the box as a click does; the chosen entry is the target again.
        panel->AllDevices()->setFocus();
        // The key goes to the window and Qt passes it on to the widget with the focus, which is
        // why the box is focused first.
        QTest::keyClick(panel->Window()->windowHandle(), Qt::Key_Space);
        QVERIFY(!panel->AllDevices()->isChecked());
        QVERIFY(panel->List()->isEnabled());
        panel->Launchers().Clear();
        panel->Click(panel->Button(IDC_STOP));
        QCOMPARE(panel->Launchers().Received(1), Words{"stop"});
        QCOMPARE(panel->Launchers().Reached(), std::vector<int>{1});

        // And a second round, so the member and the box stay in step.
        panel->Click(panel->AllDevices());
        panel->Launchers().Clear();
        panel->Click(panel->Button(IDC_STOP));
        QCOMPARE(panel->Launchers().Reached(), (std::vector<int>{0, 1, 2}));
    }

    void nothingWithoutAPress()
    {
        PanelUnderTest* panel = SharedPanel(3);
        QVERIFY(panel);
        panel->Launchers().Clear();
        // Two clicks tick the box and clear it again, leaving the panel as it was. Neither these,
        // nor a new selection, nor hiding and showing the window may count as a command.
        panel->Click(panel->AllDevices());
        panel->Click(panel->AllDevices());
        panel->List()->setCurrentIndex(2);
        panel->Window()->hide();
        panel->Window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(panel->Window()));
        // Handles events still queued, so that a command sent late from one of them would be seen
        // by the check below.
        QCoreApplication::processEvents();
        QCOMPARE(panel->Launchers().Reached(), std::vector<int>{});
    }

    void buttonSendsItsCommand_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("word");
        for (const ButtonCase& button : kButtons) {
            QTest::newRow(button.name) << button.id << QString(button.word);
        }
    }

    void buttonSendsItsCommand()
    {
        QFETCH(int, button);
        QFETCH(QString, word);
        PanelUnderTest* panel = SharedPanel(3);
        QVERIFY(panel);
        // The middle launcher is neither the default nor the last, so a command sent to a fixed
        // end of the list would be noticed.
        panel->List()->setCurrentIndex(1);
        panel->Click(panel->Button(button));
        QCOMPARE(panel->Launchers().Received(1), Words{word.toStdString()});
        QCOMPARE(panel->Launchers().Reached(), std::vector<int>{1});
    }

    void buttonCarriesItsIcon_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<unsigned>("icon");
        for (const ButtonCase& button : kButtons) {
            QTest::newRow(button.name) << button.id << button.icon;
        }
    }

    void buttonCarriesItsIcon()
    {
        QFETCH(int, button);
        QFETCH(unsigned, icon);
        PanelUnderTest* panel = SharedPanel(3);
        QVERIFY(panel);
        // The resource is the reference: the button is compared with what LoadIcon gives for its
        // icon id.
        const QImage expected = DialogTesting::IconImage(AfxGetApp()->LoadIcon(icon));
        QVERIFY(!expected.isNull());
        QCOMPARE(expected.size(), QSize(32, 32));
        // A picture on a transparent ground, not a filled square.
        int transparent = 0;
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                // Each fully transparent pixel adds one. Of the 1024 pixels some but not all must
                // count: 0 would be a filled square and 1024 an empty picture.
                transparent += qAlpha(expected.pixel(x, y)) == 0;
            }
        }
        QVERIFY(transparent > 0 && transparent < 32 * 32);

        QPushButton* pushButton = panel->Button(button);
        QVERIFY(pushButton->text().isEmpty());
        QCOMPARE(pushButton->iconSize(), QSize(32, 32));
        // Both images are brought to one pixel format, so the comparison is about the picture and
        // not about how each was stored.
        const auto premultiplied = QImage::Format_ARGB32_Premultiplied;
        const QImage shown = pushButton->icon().pixmap(32, 32).toImage().convertToFormat(premultiplied);
        QCOMPARE(shown, expected.convertToFormat(premultiplied));
        // No two buttons may share a picture. Without this, a resource file used under two ids
        // would still pass the comparison above.
        for (const ButtonCase& other : kButtons) {
            if (other.icon != icon) {
                QVERIFY2(DialogTesting::IconImage(AfxGetApp()->LoadIcon(other.icon)) != expected, other.name);
            }
        }
    }

    void window()
    {
        PanelUnderTest* panel = SharedPanel(3);
        QVERIFY(panel);
        QWidget* window = panel->Window();
        QCOMPARE(window->windowTitle(), QStringLiteral("Korvel GUI 1.7"));
        // 222 x 178 dialog units with base units of 6 x 13 pixels.
        QCOMPARE(QFontInfo(window->font()).family(), QStringLiteral("DejaVu Sans Condensed"));
        // A horizontal dialog unit is a quarter of the base width and a vertical one an eighth of
        // the base height: 222 * 6 / 4 = 333, and 178 * 13 / 8 = 289.25, cut to 289. Another font
        // would change the base units and with them this size.
        QCOMPARE(window->size(), QSize(333, 289));
        // Minimum and maximum equal to the size mean that the user cannot resize the window.
        QCOMPARE(window->minimumSize(), window->size());
        QCOMPARE(window->maximumSize(), window->size());

        const Qt::WindowFlags flags = window->windowFlags();
        QCOMPARE(flags & Qt::WindowType_Mask, Qt::Window);
        QVERIFY(flags & Qt::WindowStaysOnTopHint);
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QVERIFY(!window->windowIcon().isNull());

        QVERIFY(panel->Button(IDC_FIRE)->isFlat());
        QVERIFY(!panel->Button(IDC_UP)->isFlat());

        auto* frame = window->findChild<QGroupBox*>();
        QVERIFY(frame);
        for (QWidget* framed :
             {static_cast<QWidget*>(panel->List()), static_cast<QWidget*>(panel->AllDevices()),
              static_cast<QWidget*>(panel->Button(IDC_FIRE))}) {
            // geometry() is relative to the parent widget, so this comparison relies on the frame
            // and the controls having the same parent.
            QVERIFY(frame->geometry().contains(framed->geometry()));
        }

        QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral("1.6.0.0"));
        // QResource searches with the default locale when it is given none. As the resources below
        // are valid for German only, this default is what lets plain paths find them.
        QCOMPARE(QLocale().name(), QStringLiteral("de_DE"));
        // Every resource is marked German, as the version says the program is,
        // and each is still found when the user's locale is another.
        const QLocale german(QStringLiteral("de_DE"));
        const QLocale english(QStringLiteral("en_US"));
        for (const char* path : {":/dialog/102", ":/version", ":/icon/128", ":/icon/133", ":/icon/142"}) {
            QVERIFY2(QResource(QString::fromLatin1(path), german).isValid(), path);
            QVERIFY2(!QResource(QString::fromLatin1(path), english).isValid(), path);
        }
    }

    void focusAndTabOrder()
    {
        PanelUnderTest* panel = SharedPanel(3);
        QVERIFY(panel);
        // The first tab stop has the focus; Tab goes round the tab stops in template order.
        DialogTesting::Close(panel->Dialog());
        // Opened afresh, so the focus checked next is the one the dialog sets itself and not one
        // left by earlier use.
        DialogTesting::Open(panel->Dialog());
        QVERIFY(QTest::qWaitForWindowActive(panel->Window()));
        QCOMPARE(QApplication::focusWidget(), panel->List());
        // Starting from the list, three Tabs visit the fire button and the check box and come
        // back. The other nine buttons are therefore no tab stops.
        const std::vector<QWidget*> order = {panel->Button(IDC_FIRE), panel->AllDevices(), panel->List()};
        for (QWidget* next : order) {
            QTest::keyClick(panel->Window()->windowHandle(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
    }

    void minimisedWindowShowsTheIcon()
    {
        PanelUnderTest* panel = SharedPanel(3);
        QVERIFY(panel);
        panel->Window()->setWindowState(Qt::WindowMinimized);
        // The window's own painting, without the controls drawn over it.
        QImage painted(panel->Window()->size(), QImage::Format_ARGB32);
        panel->Window()->render(&painted, QPoint(), QRegion(), QWidget::DrawWindowBackground);
        // Restored before the comparisons, because a failing QCOMPARE returns at once and would
        // leave the panel minimised.
        panel->Window()->setWindowState(Qt::WindowNoState);

        const QImage icon = DialogTesting::IconImage(AfxGetApp()->LoadIcon(IDR_MAINFRAME));
        // The icon is centred, with one added before halving: (333 - 32 + 1) / 2 = 151 and (289 -
        // 32 + 1) / 2 = 129.
        const QPoint at((333 - 32 + 1) / 2, (289 - 32 + 1) / 2);
        QCOMPARE(painted.copy(QRect(at, QSize(32, 32))), icon); // the application icon is opaque
        // Compares handles, not pictures, so it also relies on LoadIcon giving the same handle for
        // the same id each time.
        const LRESULT dragIcon = panel->Dialog().SendMessage(WM_QUERYDRAGICON);
        QCOMPARE(reinterpret_cast<HICON>(dragIcon), AfxGetApp()->LoadIcon(IDR_MAINFRAME));
    }
};

PANEL_TEST_MAIN(PanelDialogTest)
#include "PanelDialogTest.moc"
