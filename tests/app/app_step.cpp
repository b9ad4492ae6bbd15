// Runs the program's start-up, key cache build and shut-down once on an
// application folder, for the kill matrix: app_step FOLDER [crash]. Prints
// the keys found, then what the user was told; exit 0 when the start-up
// succeeded. With "crash" the program ends after its start-up without a
// shut-down.
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "app_runs.h"

int main(int argc, char** argv) {
    if (argc != 2 && !(argc == 3 && std::string(argv[2]) == "crash")) return 2;
    // The kill points are this program's calls: the engine runs it starts
    // must not load the kill library too.
    unsetenv("LD_PRELOAD");
    const apprun::Outcome outcome = apprun::Run(argv[1], argc == 2);
    for (const auto& key : outcome.keys) std::printf("%s\n", key.c_str());
    for (const auto& text : outcome.told) std::printf("told: %s\n", text.c_str());
    return outcome.started ? 0 : 1;
}
