// The engine's passphrase requests during file batches: the text shown to
// the user, and the callback that answers from the batch's cache or asks.
#pragma once

#include <string>

class KeyNames;
struct passphrase_state;

struct PassphrasePrompt {
    std::string text;
    int kind = 2;  // 0 a first request, 1 a retry, 2 anything else
    std::string keyId;  // the key asked for; empty when the engine named none
};

// The dialog text for the engine's request description: its keyword line,
// the user-id hint ("KEYID user id") and the passphrase info ("KEYID
// MAINKEYID ALGO ...").
PassphrasePrompt BuildPassphrasePrompt(const char* description, KeyNames& names);

// The engine's passphrase callback; value is the PgpJob of the batch. A
// retry forgets the key's cached passphrase; a cached one is given without
// asking; a cancelled dialog stops the batch and gives no passphrase.
// Passphrases of requests that name no key (passwords of symmetric
// messages) are never cached: the engine does not ask again for those.
const char* PagePassphraseCallback(void* value, const char* description, passphrase_state* state);
