// The entry point of the key layer's widget tests: one application object,
// headless unless the caller chose a platform.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>

#include "test_support.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    testsupport::TempDir runtime;  // made private (0700)
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 0);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
