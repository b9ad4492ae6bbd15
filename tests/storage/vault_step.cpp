// Runs one vault step on an application folder, for the kill matrix:
// vault_step FOLDER start|seal|shutdown. Exit 0 when it succeeded.
#include <cstring>

#include "vault_runs.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const struct {
        const char* name;
        vaultrun::Step step;
    } steps[] = {{"start", vaultrun::Step::StartUp}, {"seal", vaultrun::Step::Seal},
                 {"shutdown", vaultrun::Step::ShutDown}};
    for (const auto& s : steps) {
        if (std::strcmp(argv[2], s.name) == 0) return vaultrun::Run(argv[1], s.step) ? 0 : 1;
    }
    return 2;
}
