#include "ado_db_thread.h"

#include <strings.h>

#include <set>

#include "context.h"
#include "genkey.h"
#include "key.h"
#include "keylist.h"
#include "keyring_snapshot.h"
#include "messages.h"
#include "ui_text.h"
#include "util.h"

namespace {

// Seconds a fingerprint listing may take, as every other listing.
constexpr int k_listing_timeout = 30;

void Progress(void* value, const char*, int type, long long, long long) {
    static_cast<KeyGenListener*>(value)->GenProgress(static_cast<char>(type));
}

// The primary fingerprints of the public keys matching pattern (all when
// empty).
engine_error ListFingerprints(engine_ctx* ctx, const char* pattern, std::set<std::string>* fprs) {
    engine_error err = keylist_start(ctx, pattern, 0);
    engine_key* key = nullptr;
    while (!err && (err = keylist_next(ctx, &key)) == GPGME_No_Error) {
        if (!key->keys.empty() && !key->keys.front().fpr.empty()) fprs->insert(key->keys.front().fpr);
        key_release(key);
    }
    keylist_end(ctx);
    return err == GPGME_EOF ? GPGME_No_Error : err;
}

bool Listed(const std::set<std::string>& fprs, const std::string& fpr) {
    for (const std::string& f : fprs)
        if (strcasecmp(f.c_str(), fpr.c_str()) == 0) return true;
    return false;
}

}  // namespace

CAdoDbThread::~CAdoDbThread() { Stop(); }

void CAdoDbThread::Start() {
    std::lock_guard lock(mutex_);
    if (stopped_ || thread_.joinable()) return;
    thread_ = std::thread(&CAdoDbThread::Loop, this);
}

bool CAdoDbThread::Post(KeyGenRequest request, std::shared_ptr<KeyGenListener> listener) {
    std::lock_guard lock(mutex_);
    if (stopped_ || !listener) return false;
    queue_.push_back({std::move(request), std::move(listener)});
    wake_.notify_one();
    return true;
}

void CAdoDbThread::Stop() {
    std::deque<Job> dropped;
    {
        std::lock_guard lock(mutex_);
        if (!stopped_) {
            stopped_ = true;
            if (running_ctx_) ctx_cancel(running_ctx_);
            dropped.swap(queue_);
        }
        wake_.notify_all();
    }
    for (Job& job : dropped) job.listener->GenDone(GPGME_Canceled, {}, {});
    // The worker itself (a listener calling Stop) cannot wait for its own end.
    if (std::this_thread::get_id() == thread_.get_id()) return;
    std::lock_guard join(join_mutex_);
    if (thread_.joinable()) thread_.join();
}

void CAdoDbThread::Loop() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
            if (stopped_) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        Generate(job);
    }
}

void CAdoDbThread::Generate(Job& job) {
    const KeyGenRequest& r = job.request;
    KeyGenListener& listener = *job.listener;
    std::string block;
    const wipe_on_exit wipe_block(block);  // it holds the passphrase
    engine_ctx* ctx = nullptr;
    engine_error err = genkey_parameters(r.kind, r.length, r.name.c_str(), r.comment.c_str(), r.email.c_str(),
                                         r.expiry.c_str(), r.passphrase.c_str(), &block);
    if (!err) err = ctx_new(&ctx);
    if (err) {
        listener.GenDone(err, {}, {});
        return;
    }
    ctx_set_option(ctx, CTX_OPT_COLLECT_LOG, 1);
    ctx_set_timeout(ctx, true, k_listing_timeout);

    KeyringSnapshot snapshot;
    std::set<std::string> created;
    std::string fpr, reason;
    bool cancelled = false, engine_ran = false;
    {
        // A cancel from here on stops every step still to come.
        ctx_call call(ctx);
        {
            std::lock_guard lock(mutex_);
            cancelled = stopped_;
            if (!cancelled) running_ctx_ = ctx;
        }
        if (cancelled) {
            err = GPGME_Canceled;
        } else if (!snapshot.Take()) {
            err = GPGME_File_Error;
            reason = GetUiText("GenKeyMsg", "NoSnapshot", "密钥环无法备份(磁盘已满或无法写入),没有生成密钥.");
        }
        if (!err) {
            engine_ran = true;
            // Only the generation's characters: listings report counts.
            // Generation may take long; only a stop ends it.
            ctx_set_progress_handler(ctx, Progress, &listener);
            ctx_set_timeout(ctx, false, 0);
            err = op_genkey(ctx, block.c_str(), nullptr, nullptr);
            ctx_set_timeout(ctx, true, k_listing_timeout);
            ctx_set_progress_handler(ctx, nullptr, nullptr);
            fpr = ctx->created_fpr;
            if (err == GPGME_Internal_GPG_Problem) reason = EngineLogText(ctx);
        }
        if (!err) {
            err = ListFingerprints(ctx, fpr.c_str(), &created);
            if (!err && (fpr.size() != 40 || !Listed(created, fpr))) err = GPGME_General_Error;
        }
        // Under the lock a stop either came before this or finds no run.
        std::lock_guard lock(mutex_);
        running_ctx_ = nullptr;
        cancelled = cancelled || ctx_cancel_pending(ctx) || err == GPGME_Canceled;
    }
    // A run that did not succeed leaves the keyrings as they were: no key
    // only half made, none written before the engine failed or just before
    // the stop came, no ring the engine cut short on a full disk.
    if (engine_ran && (cancelled || err)) snapshot.Restore();
    if (cancelled) {
        err = GPGME_Canceled;
        fpr.clear();
        reason.clear();
    }
    ctx_release(ctx);
    listener.GenDone(err, err ? std::string() : fpr, reason);
}
