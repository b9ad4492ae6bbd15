// The key generation dialogs with answers given in advance, recording what
// was asked.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "ado_db_thread.h"
#include "key_gen_ui.h"

class ScriptedKeyGenUi : public KeyGenUi {
public:
    bool AskFirstKey(bool& dont_show_again) override {
        ++tips;
        dont_show_again = tip_dont_show_again;
        return tip_yes;
    }
    int ChooseKeyGenMode() override {
        ++choosers;
        return mode;
    }
    std::string GenerateKey(int chosen) override {
        dialogs.push_back(chosen);
        return generate ? generate(chosen) : std::string();
    }

    // The answers: the tip's button and check box, the chooser's mode, and
    // what the generation dialog does (no key without it).
    bool tip_yes = false;
    bool tip_dont_show_again = true;
    int mode = -1;
    std::function<std::string(int mode)> generate;

    int tips = 0, choosers = 0;
    std::vector<int> dialogs;  // the modes of the dialogs opened
};

// What a generation dialog does: runs the request on a worker and gives the
// new key's fingerprint, or empty when there is none.
inline std::string GenerateOnWorker(KeyGenRequest request) {
    struct Done : KeyGenListener {
        void GenProgress(char) override {}
        void GenDone(engine_error result, const std::string& fingerprint, const std::string&) override {
            fpr.set_value(result ? std::string() : fingerprint);
        }
        std::promise<std::string> fpr;
    };
    auto done = std::make_shared<Done>();
    std::future<std::string> fpr = done->fpr.get_future();
    CAdoDbThread worker;
    worker.Start();
    if (!worker.Post(std::move(request), done)) return {};
    return fpr.get();
}

// A small key for tests (RSA 1024).
inline KeyGenRequest SmallKeyRequest(const std::string& name, const std::string& email) {
    KeyGenRequest r;
    r.length = 1024;
    r.name = name;
    r.email = email;
    r.expiry = "0";
    r.passphrase = "密码";
    return r;
}
