// What the control panel shows: the opened and the closed launcher list, focus frames, and
// the names the picture buttons give to screen readers.
// Each test function runs in a process of its own (see CMakeLists.txt).
#include "PanelUnderTest.h"
#include "TestMain.h"

#include "DialogTesting.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QScrollBar>
#include <QStyleOptionComboBox>
#include <QTest>

namespace {

// The list's template: 147 units down, 83 units for the box and its opened list together.
constexpr int kListTop = (147 * 13 + 4) / 8;
constexpr int kListTemplateHeight = (83 * 13 + 4) / 8;

QImage Look(QWidget* control)
{
    return control->grab().toImage();
}

// The box as it shows text, drawn with the entry at index chosen.
QImage ClosedBox(QComboBox* list, int index)
{
    list->setCurrentIndex(index);
    return Look(list);
}

} // namespace

class PanelLookTest : public QObject {
    Q_OBJECT

private slots:
    void cleanupTestCase() { DropSharedPanel(); }

    void openedList_data()
    {
        QTest::addColumn<int>("launchers");
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("3") << 3 << false;
        QTest::newRow("12") << 12 << true;
        QTest::newRow("130") << 130 << true;
    }

    void openedList()
    {
        QFETCH(int, launchers);
        QFETCH(bool, scrolls);
        PanelUnderTest* panel = SharedPanel(launchers);
        if (!panel) {
            QSKIP("this process holds a panel on another number of launchers");
        }
        QComboBox* list = panel->List();
        QCOMPARE(panel->Window()->mapFromGlobal(list->mapToGlobal(QPoint())).y(), kListTop);
        list->showPopup();
        QAbstractItemView* view = list->view();
        QWidget* popup = view->window();
        QVERIFY(QTest::qWaitForWindowExposed(popup));
        const QRect box(list->mapToGlobal(QPoint()), list->size());
        const QRect opened = popup->geometry();
        const int row = view->sizeHintForRow(0);
        const int shown = view->viewport()->height();
        const bool scrollBar = view->verticalScrollBar()->isVisible();
        list->hidePopup();

        // Below the box, and within the template's height.
        QVERIFY2(qAbs(opened.top() - box.bottom() - 1) <= 1,
                 qPrintable(QString("list at %1, box ends at %2").arg(opened.top()).arg(box.bottom())));
        QCOMPARE(opened.left(), box.left());
        QVERIFY2(opened.bottom() <= box.top() + kListTemplateHeight,
                 qPrintable(QString("list ends at %1").arg(opened.bottom() - box.top())));

        const int rows = shown / row;
        QCOMPARE(scrollBar, scrolls);
        if (scrolls) {
            // As many rows as fit, whole ones, and no room for another.
            QCOMPARE(shown % row, 0);
            QVERIFY2(opened.bottom() + row > box.top() + kListTemplateHeight,
                     qPrintable(QString::number(rows)));
            QVERIFY2(rows >= 6, qPrintable(QString::number(rows)));
        } else {
            QCOMPARE(rows, launchers);
        }
    }

    void closedBoxReadable()
    {
        PanelUnderTest* panel = SharedPanel(130);
        QVERIFY(panel);
        QComboBox* list = panel->List();
        // Cut at the box's edge, 120 to 129 all read "Launcher 12".
        std::vector<QImage> seen;
        for (int entry = 120; entry < 130; ++entry) {
            const QImage look = ClosedBox(list, entry);
            for (const QImage& earlier : seen) {
                QVERIFY2(look != earlier, qPrintable(list->currentText()));
            }
            seen.push_back(look);
        }

        // A text longer than the box ends in an ellipsis: it looks like some start of it with "…".
        const QString longEntry = QStringLiteral("Launcher 1234567890");
        list->addItem(longEntry);
        const QImage look = ClosedBox(list, list->count() - 1);
        bool ellipsis = false;
        for (int length = longEntry.size() - 1; length > 0 && !ellipsis; --length) {
            list->setItemText(list->count() - 1, longEntry.left(length) + QChar(0x2026));
            ellipsis = Look(list) == look;
        }
        list->removeItem(list->count() - 1);
        QVERIFY(ellipsis);
    }

    void focusFrames()
    {
        PanelUnderTest* panel = SharedPanel(3);
        QVERIFY(panel);
        // From start-up on: the list has the focus and shows it.
        DialogTesting::Close(panel->Dialog());
        DialogTesting::Open(panel->Dialog());
        QVERIFY(QTest::qWaitForWindowActive(panel->Window()));
        QCOMPARE(QApplication::focusWidget(), panel->List());
        const QImage listFocused = Look(panel->List());

        // Tab goes round the tab stops; each shows the focus while it has it.
        QWidget* const tabStops[] = {panel->Button(IDC_FIRE), panel->AllDevices(), panel->List()};
        QWidget* previous = panel->List();
        QImage previousFocused = listFocused;
        for (QWidget* next : tabStops) {
            const QImage nextUnfocused = Look(next);
            QTest::keyClick(panel->Window()->windowHandle(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
            QVERIFY2(Look(next) != nextUnfocused, next->objectName().toUtf8());
            QVERIFY2(Look(previous) != previousFocused, previous->objectName().toUtf8());
            previous = next;
            previousFocused = Look(next);
        }
        QCOMPARE(Look(panel->List()), listFocused);

        // A pad button takes the focus by a click, and shows it too.
        QPushButton* up = panel->Button(IDC_UP);
        const QImage upUnfocused = Look(up);
        up->setFocus(Qt::MouseFocusReason);
        QVERIFY(Look(up) != upUnfocused);
    }

    void buttonsNamedForScreenReaders_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("name");
        const std::pair<int, const char*> buttons[] = {{IDC_LEFT_UP, "Links Oben"},
                                                       {IDC_UP, "Oben"},
                                                       {IDC_RIGHT_UP, "Rechts Oben"},
                                                       {IDC_LEFT, "Links"},
                                                       {IDC_RIGHT, "Rechts"},
                                                       {IDC_LEFT_DOWN, "Links Unten"},
                                                       {IDC_DOWN, "Unten"},
                                                       {IDC_RIGHT_DOWN, "Rechts Unten"},
                                                       {IDC_STOP, "Stop"},
                                                       {IDC_FIRE, "Feuer"},
                                                       {IDC_ALL_DEVICES, "Alle Geräte"}};
        for (const auto& [id, name] : buttons) {
            QTest::newRow(name) << id << QString::fromUtf8(name);
        }
    }

    void buttonsNamedForScreenReaders()
    {
        QFETCH(int, button);
        QFETCH(QString, name);
        PanelUnderTest* panel = SharedPanel(3);
        QVERIFY(panel);
        QAccessibleInterface* accessible =
            QAccessible::queryAccessibleInterface(DialogTesting::Control(panel->Dialog(), button));
        QVERIFY(accessible);
        QCOMPARE(accessible->text(QAccessible::Name), name);
    }
};

PANEL_TEST_MAIN(PanelLookTest)
#include "PanelLookTest.moc"
