// Pellucor's entry point: the application folder, a display check, then the
// application.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app_paths.h"
#include "crypt_tool_app.h"

namespace {

// True when any of the three variables holds a non-empty value; an empty value counts as unset.
bool DisplayAvailable() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        // --app-dir takes the next argument as the folder; given last with no value, it is
        // ignored.
        if (std::strcmp(argv[i], "--app-dir") == 0 && i + 1 < argc) set_app_folder(argv[++i]);
    }
    // Checked before QApplication is built, so a missing display ends in this message and exit
    // code 1.
    if (!DisplayAvailable()) {
        std::fprintf(stderr,
                     "Pellucor %s: 没有图形显示 (DISPLAY, WAYLAND_DISPLAY 和 QT_QPA_PLATFORM 均未设置)。\n"
                     "No display: none of DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM is set.\n"
                     "Without a desktop, run it under a virtual X server:\n"
                     "  xvfb-run -a %s\n",
                     PELLUCOR_VERSION, argv[0]);
        return 1;
    }
    QApplication qt(argc, argv);
    CCryptToolApp app;
    app.StartApplication();
    // ShutdownApplication's result becomes the process exit code.
    return app.ShutdownApplication();
}
