/*
 * Manages the per-file engine context of a job. Reset releases any earlier context, creates a
 * fresh one, and applies the job's comment, progress handler, trust, signers, timeout and armor
 * settings. The destructor releases whatever context remains. PassphraseContext wipes its buffer
 * on destruction and whenever Wipe is called.
 */
#include "pgp_job.h"

#include <openssl/crypto.h>

#include "key.h"

PassphraseContext::~PassphraseContext() { Wipe(); }

void PassphraseContext::Wipe() { OPENSSL_cleanse(buffer, sizeof buffer); }

PgpJob::PgpJob(FileOpsUi& ui, Prompter& prompter, ItemReport& report, PassphraseCache& cache, KeyNames& names)
    : ui(ui), prompter(prompter), report(report), cache(cache), names(names) {}

PgpJob::~PgpJob() { ctx_release(ctx); }

engine_error PgpJob::Reset() {
    ctx_release(ctx);
    ctx = nullptr;
    if (const engine_error err = ctx_new(&ctx)) return err;
    ctx_set_comment(ctx, kOutputComment);
    ctx_set_progress_handler(ctx, progressCallback, progressData);
    ctx_set_option(ctx, CTX_OPT_ALWAYS_TRUST, alwaysTrust);
    if (useSigners) {
        for (const std::string& id : signerKeys) {
            // A key id alone names the key; the engine picks its signing key.
            engine_key* key = key_from_keyid(id.size() > 16 ? id.substr(id.size() - 16).c_str() : id.c_str());
            if (!key) return GPGME_Out_Of_Core;
            signers_add(ctx, key);
            key_release(key);
        }
    }
    ctx_set_timeout(ctx, false, 60);
    ctx_set_option(ctx, CTX_OPT_ARMOR, armorOutput);
    // Clears a cancel left over from the previous file.
    passphrase.cancelled = false;
    return GPGME_No_Error;
}
