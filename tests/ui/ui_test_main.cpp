// Runs the widget tests inside one QApplication with the test skin installed.
#include <QApplication>

#include <gtest/gtest.h>

#include "ui_test_support.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests (at build time, without a display) needs no application.
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS();
    }
    QApplication app(argc, argv);
    CTestSkin skin;
    return RUN_ALL_TESTS();
}
