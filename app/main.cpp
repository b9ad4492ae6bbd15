// Pellucor's entry point. The windows are not built yet: for now the program
// checks that it can drive the engine from its application folder and says
// so on the terminal.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app_paths.h"
#include "engine_support.h"
#include "keyring_vault.h"
#include "query.h"
#include "util.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--app-dir") == 0 && i + 1 < argc) set_app_folder(argv[++i]);
    }
    set_working_keyring_destroyer(DestroyWorkingKeyrings);
    engine_init();
    std::printf("Pellucor %s\n", PELLUCOR_VERSION);
    std::printf("应用程序目录: %s\n", app_folder().c_str());
    char* version = nullptr;
    const engine_error err = engine_version_text(&version);
    if (err) {
        std::printf("引擎无法运行 (%s): %s\n", engine_program_path().c_str(), error_text(err));
    } else {
        const std::string text(version);
        std::printf("引擎: %s\n", text.substr(0, text.find('\n')).c_str());
    }
    std::free(version);
    std::printf("图形界面尚未完成: 目前只有引擎桥接、密钥读取和数据保护各层可用。\n"
                "The windows are not built yet: only the engine bridge, the key reader and the\n"
                "protected storage work so far.\n");
    engine_cleanup();
    return err ? 1 : 0;
}
