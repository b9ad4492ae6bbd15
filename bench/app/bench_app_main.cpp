// pellucor-bench-app FOLDER: the application on FOLDER, headless, with the
// factor and the password "bench" given in advance. Prints "ready N" once
// the key page lists its N keys, then closes the main window and shuts
// down. Built for the benchmarks only, never shipped.
#include <stdlib.h>
#include <unistd.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QTableView>
#include <QTimer>
#include <cstdio>
#include <string>

#include "app_paths.h"
#include "config.h"
#include "crypt_tool_app.h"
#include "keys_mag_page.h"
#include "main_dlg.h"
#include "scripted_key_gen_ui.h"
#include "scripted_login_ui.h"
#include "scripted_prompter.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::string runtime = "/tmp/pellucor-bench-runtime.XXXXXX";
    if (!std::getenv("XDG_RUNTIME_DIR") && mkdtemp(runtime.data())) setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    set_app_folder(argv[1]);
    IniWriteInt("Settings", "AskLogOut", 1);
    QApplication qt(argc, argv);

    ScriptedLoginUi login;
    login.factors = {"bench"};
    login.passwords = {"bench"};
    ScriptedPrompter boxes;
    ScriptedKeyGenUi key_gen;  // a folder without keyrings: no first key
    CCryptToolApp app;
    app.SetLoginUi(&login);
    app.SetPrompter(&boxes);
    app.SetKeyGenUi(&key_gen);
    QTimer poll;
    poll.setInterval(2);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!app.KeyPageLoaded()) return;
        poll.stop();
        const int rows = app.KeyPage()->findChild<QTableView*>("keyList")->model()->rowCount();
        std::printf("ready %d\n", rows);
        std::fflush(stdout);
        app.MainWindow()->close();
    });
    poll.start();
    app.StartApplication();
    const int code = app.ShutdownApplication();
    for (const auto& text : boxes.Texts()) std::fprintf(stderr, "box: %s\n", text.c_str());
    if (runtime.find('X') == std::string::npos) rmdir(runtime.c_str());
    return code;
}
