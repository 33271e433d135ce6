// main() for the panel's QtTest programs: the framework's application object
// instead of a bare QApplication, so keys take the framework's path.
#pragma once

#include "Application.h"

#include <QTest>

#define PANEL_TEST_MAIN(TestClass)                                                                           \
    int main(int argc, char** argv)                                                                          \
    {                                                                                                        \
        Application application(argc, argv);                                                                 \
        TestClass test;                                                                                      \
        return QTest::qExec(&test, argc, argv);                                                              \
    }
