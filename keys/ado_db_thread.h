// The key generation worker: one thread that runs queued generation
// requests one after another, each in an engine context of its own that a
// stop can cancel. No widgets.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "error.h"
#include "key_gen_form.h"

struct engine_ctx;

// Called on the worker thread; forwards to the GUI thread itself.
class KeyGenListener {
public:
    virtual ~KeyGenListener() = default;
    virtual void GenProgress(char progress) = 0;
    // result 0 only with a created key whose fingerprint (40 hex) the engine
    // then listed; reason: the engine's own words when it refused (its
    // "gpg: ..." diagnostics), else empty.
    virtual void GenDone(engine_error result, const std::string& fingerprint, const std::string& reason) = 0;
};

class CAdoDbThread {
public:
    CAdoDbThread() = default;
    ~CAdoDbThread();
    CAdoDbThread(const CAdoDbThread&) = delete;
    CAdoDbThread& operator=(const CAdoDbThread&) = delete;

    // Starts the thread (idempotent; nothing after Stop).
    void Start();
    // Queues the request; false (the listener is never called) once stopped.
    bool Post(KeyGenRequest request, std::shared_ptr<KeyGenListener> listener);
    // Shut-down: ends the running engine, answers queued requests with
    // GPGME_Canceled and joins. The cancelled run, like any run that fails,
    // puts the keyrings back as they were before it reports. Idempotent;
    // callable from any thread.
    void Stop();

private:
    struct Job {
        KeyGenRequest request;
        std::shared_ptr<KeyGenListener> listener;
    };
    void Loop();
    void Generate(Job& job);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    std::thread thread_;
    std::mutex join_mutex_;  // one Stop joins, the others wait for it
    bool stopped_ = false;
    engine_ctx* running_ctx_ = nullptr;  // the run in progress, for the cancel
};
