// Pellucor's entry point. The windows are not built yet: for now the program
// checks that it can drive the engine from its application folder and says
// so on the terminal.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app_paths.h"
#include "context.h"
#include "data.h"
#include "rungpg.h"
#include "util.h"

namespace {

// Runs "gpg --version" through the engine bridge and returns its first line.
std::string engine_version_line(engine_error* err) {
    engine_ctx* ctx = nullptr;
    engine_data* out = nullptr;
    engine_process* runner = nullptr;
    std::string line;
    *err = ctx_new(&ctx);
    if (!*err) *err = data_new(&out);
    if (!*err) *err = ctx_op_begin(ctx, &runner);
    if (!*err) {
        data_set_mode(out, DATA_MODE_IN);
        runner_add_arg(runner, "--homedir");
        runner_add_arg(runner, engine_home_dir());
        runner_add_arg(runner, "--version");
        runner_add_data(runner, out, 1);
        *err = ctx_op_spawn(ctx);
    }
    if (!*err) *err = ctx_op_wait(ctx);
    if (!*err && ctx_exit_code(ctx) != 0) *err = GPGME_Internal_GPG_Problem;
    if (!*err && out->len) line.assign(out->data, strnlen(out->data, out->len));
    line = line.substr(0, line.find('\n'));
    data_release(out);
    ctx_release(ctx);
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--app-dir") == 0 && i + 1 < argc) set_app_folder(argv[++i]);
    }
    engine_init();
    std::printf("Pellucor %s\n", PELLUCOR_VERSION);
    std::printf("应用程序目录: %s\n", app_folder().c_str());
    engine_error err;
    const std::string version = engine_version_line(&err);
    if (err) {
        std::printf("引擎无法运行 (%s): %s\n", engine_program_path(), error_text(err));
    } else {
        std::printf("引擎: %s\n", version.c_str());
    }
    std::printf("图形界面尚未完成: 目前只有引擎桥接层可用。\n"
                "The windows are not built yet: only the engine bridge works so far.\n");
    engine_cleanup();
    return err ? 1 : 0;
}
