// The entry point of the widget tests: headless, with a runtime folder of
// our own, and one QApplication for every test.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>

#include "resources.h"
#include "test_support.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    testsupport::TempDir runtime;
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    QApplication app(argc, argv);
    // Tests close windows outside the main loop; a quit posted then would end
    // a later test's loop.
    app.setQuitOnLastWindowClosed(false);
    InitResources();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
