#include "engine_support.h"

#include <atomic>

#include "support.h"
#include "util.h"

namespace {

std::atomic<bool> support_started{false};
std::atomic<working_keyring_destroyer_t> keyring_destroyer{nullptr};

}  // namespace

void StartEngineSupport() {
    engine_init();
    engine_support_start();
    support_started = true;
}

void StopEngineSupport(bool destroy_working_keyrings) {
    // Every engine still running (one whose operation was given up) ends
    // first: it could still be writing the keyrings being sealed.
    if (support_started) engine_cleanup();
    if (destroy_working_keyrings) {
        if (working_keyring_destroyer_t destroy = keyring_destroyer.load()) destroy();
    }
    if (support_started) engine_support_stop();
    support_started = false;
}

bool EngineSupportStarted() { return support_started; }

void set_working_keyring_destroyer(working_keyring_destroyer_t destroyer) {
    keyring_destroyer = destroyer;
}
