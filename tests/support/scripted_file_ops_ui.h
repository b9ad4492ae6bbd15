// Stand-ins for what the file operations ask and report: dialogs answered
// from scripts, a recorder of results and log lines, and key names from
// the engine's key listing.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine_run.h"
#include "file_ops_ui.h"
#include "key.h"

namespace testsupport {

// Each kind of dialog takes its answers in order; nothing (cancel) once
// they run out. Every dialog shown is recorded.
class ScriptedFileOpsUi : public FileOpsUi {
public:
    struct Shown {
        std::string kind;  // "save", "open", "decrypt", "sign"
        std::string title, detail;
        std::vector<std::string> recipients;
    };

    std::deque<std::optional<std::string>> saveNames, openNames, decryptionPasswords, signingPasswords;

    std::optional<std::string> AskSaveName(const std::string& title, const std::string& initial) override {
        return Take("save", title, initial, {}, saveNames);
    }
    std::optional<std::string> AskOpenName(const std::string& title, const std::string& initial) override {
        return Take("open", title, initial, {}, openNames);
    }
    std::optional<std::string> AskDecryptionPassword(const DecryptionPasswordRequest& r) override {
        return Take("decrypt", r.title, r.prompt, r.recipients, decryptionPasswords);
    }
    std::optional<std::string> AskSigningPassword(const std::string& title, const std::string& prompt) override {
        return Take("sign", title, prompt, {}, signingPasswords);
    }
    std::vector<Shown> shown() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }
    std::vector<std::string> titles() const {
        std::vector<std::string> t;
        for (const Shown& s : shown()) t.push_back(s.title);
        return t;
    }

private:
    std::optional<std::string> Take(const char* kind, const std::string& title, const std::string& detail,
                                    const std::vector<std::string>& recipients,
                                    std::deque<std::optional<std::string>>& answers) {
        std::lock_guard lock(mutex_);
        shown_.push_back({kind, title, detail, recipients});
        if (answers.empty()) return std::nullopt;
        std::optional<std::string> answer = answers.front();
        answers.pop_front();
        return answer;
    }
    mutable std::mutex mutex_;
    std::vector<Shown> shown_;
};

class RecordedReport : public ItemReport {
public:
    struct Item {
        int row = 0;
        std::string status, target, remark;
        int opType = 0;
    };
    void ReportItemResult(int row, const std::string& status, const std::string& target, const std::string& remark,
                          int opType) override {
        std::lock_guard lock(mutex_);
        items_.push_back({row, status, target, remark, opType});
    }
    void AppendLog(const std::string& text) override {
        std::lock_guard lock(mutex_);
        log_.push_back(text);
    }
    std::vector<Item> items() const {
        std::lock_guard lock(mutex_);
        return items_;
    }
    std::vector<std::string> log() const {
        std::lock_guard lock(mutex_);
        return log_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Item> items_;
    std::vector<std::string> log_;
};

// The first user id of the key the engine lists for the key id, as it is.
class ListedKeyNames : public KeyNames {
public:
    std::optional<std::string> UserId(const std::string& key_id) override {
        engine_key* key = listed_key(("0x" + key_id).c_str());
        if (!key) return std::nullopt;
        std::string uid = key->uids.empty() ? std::string() : key->uids[0].text;
        key_release(key);
        return uid;
    }
};

}  // namespace testsupport
