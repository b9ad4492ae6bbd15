// What the file operations ask the user to choose, and where they report
// each file's outcome. The application shows real dialogs on the GUI
// thread; tests script the answers.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The password dialog of a decryption: the keys the message is encrypted
// to are listed, one line each.
struct DecryptionPasswordRequest {
    std::string title;
    std::string prompt;
    std::vector<std::string> recipients;
};

class FileOpsUi {
public:
    virtual ~FileOpsUi() = default;
    // A save-file dialog; the chosen path, or nothing when cancelled.
    virtual std::optional<std::string> AskSaveName(const std::string& title, const std::string& initial) = 0;
    // An open-file dialog; the chosen path, or nothing when cancelled.
    virtual std::optional<std::string> AskOpenName(const std::string& title, const std::string& initial) = 0;
    // The password (UTF-8, may be empty), or nothing when cancelled.
    virtual std::optional<std::string> AskDecryptionPassword(const DecryptionPasswordRequest& request) = 0;
    // The signing password dialog refuses an empty password itself.
    virtual std::optional<std::string> AskSigningPassword(const std::string& title, const std::string& prompt) = 0;
};

// The outcome of one file: the list row's status, target and remark
// columns, and the run log.
class ItemReport {
public:
    virtual ~ItemReport() = default;
    virtual void ReportItemResult(int row, const std::string& status, const std::string& target,
                                  const std::string& remark, int opType) = 0;
    virtual void AppendLog(const std::string& text) = 0;
};

// Display names of keys for the texts the operations show.
class KeyNames {
public:
    virtual ~KeyNames() = default;
    // The first user id, decoded for display, of the key whose key id or
    // fingerprint ends in key_id (8 to 40 hexadecimal digits); nothing when
    // no key has it.
    virtual std::optional<std::string> UserId(const std::string& key_id) = 0;
};
