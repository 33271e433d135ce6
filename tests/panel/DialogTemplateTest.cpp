// The text form of dialog templates: what a line means, and which line a fault is on.
#include "DialogTemplate.h"

#include <QTest>

#include <stdexcept>
#include <string>

// Feeds template texts to ParseDialogTemplate, which returns a filled DialogTemplate or throws
// std::runtime_error. One slot checks a text that uses each statement once or more, field by
// field. The other runs once per row of its data slot and looks for the expected message in the
// exception.
class DialogTemplateTest : public QObject {
    Q_OBJECT

private slots:
    void control()
    {
        // After C++ unescaping the parser sees \" inside the caption, which it must turn into a
        // plain quote. A # outside quotes starts a comment, and the blank line is allowed.
        const DialogTemplate dialog =
            ParseDialogTemplate("dialog 7\n"
                                "size 100 50   # client area\n"
                                "caption \"Say \\\"hi\\\"\"\n"
                                "font 9 \"Some Face\"\n"
                                "style caption sysmenu\n"
                                "\n"
                                "control -1 groupbox 1 2 3 4 \"\"\n"
                                "control 12 button 5 6 7 8 \"Go # now\" icon tabstop\n");
        QCOMPARE(dialog.id, 7);
        QCOMPARE(dialog.width, 100);
        QCOMPARE(dialog.height, 50);
        QCOMPARE(dialog.caption, std::string("Say \"hi\""));
        QCOMPARE(dialog.fontPoints, 9);
        QCOMPARE(dialog.fontFace, std::string("Some Face"));
        QVERIFY(dialog.Has("sysmenu") && !dialog.Has("minimizebox"));
        QCOMPARE(dialog.controls.size(), std::size_t(2));
        QCOMPARE(dialog.controls[0].id, -1);
        QVERIFY(!dialog.controls[0].tabStop);
        const ControlTemplate& button = dialog.controls[1];
        QCOMPARE(button.id, 12);
        QCOMPARE(button.kind, std::string("button"));
        QCOMPARE(button.text, std::string("Go # now")); // no comment inside a text
        QCOMPARE((std::vector<int>{button.x, button.y, button.width, button.height}),
                 (std::vector<int>{5, 6, 7, 8}));
        QVERIFY(button.tabStop);
        // The word tabstop ends up in the tabStop member alone, while icon stays a style word that
        // Has finds.
        QVERIFY(button.Has("icon") && !button.Has("tabstop"));
    }

    void fault_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        const QString head = "dialog 1\nsize 10 10\n";
        QTest::newRow("unknown statement") << head + "colour red\n"
                                           << "line 3: unknown statement 'colour'";
        QTest::newRow("unknown kind") << head + "control 1 slider 0 0 1 1 \"\"\n"
                                      << "line 3: unknown control kind";
        QTest::newRow("not a number") << head + "control 1 button 0 0 1x 1 \"\"\n"
                                      << "line 3: number expected, got '1x'";
        QTest::newRow("text missing") << head + "control 1 button 0 0 1 1\n"
                                      << "line 3: quoted text expected";
        QTest::newRow("unterminated text") << "dialog 1\ncaption \"open\n"
                                           << "line 2: unterminated text";
        QTest::newRow("words left over") << "dialog 1 2\nsize 10 10\n"
                                         << "line 1: unexpected '2'";
        // A missing statement belongs to no line, so this row expects no line number.
        QTest::newRow("no size") << "dialog 1\n"
                                 << "'dialog' and 'size' are required";
    }

    void fault()
    {
        QFETCH(QString, text);
        QFETCH(QString, message);
        try {
            ParseDialogTemplate(text.toStdString());
            // Reached only when the faulty text was accepted without an exception.
            QFAIL("parsed");
        } catch (const std::runtime_error& error) {
            // A substring is enough, so the message may carry more text around the expected piece.
            QVERIFY2(QString(error.what()).contains(message), error.what());
        }
    }
};

QTEST_GUILESS_MAIN(DialogTemplateTest)
#include "DialogTemplateTest.moc"
