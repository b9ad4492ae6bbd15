// What a key generation dialog collects, its checks on "生成" and the
// e-mail it suggests from the user name. No widgets: the dialogs show the
// fields, this decides what is sent to the worker.
#pragma once

#include <ctime>
#include <optional>
#include <string>

class Prompter;

// The two generation modes, as the mode chooser gives them.
inline constexpr int k_gen_normal = 1;
inline constexpr int k_gen_expert = 2;

// What the user typed into a generation dialog (UTF-8). The passphrases
// are wiped when the fields go.
struct KeyGenFields {
    std::string name, email, comment, passphrase, passphrase_again;
    int kind = 6;                 // 1..6 (normal dialog: 6 with 使用RSA密钥 ticked, else 1)
    std::string length = "2048";  // expert: the text entered; normal: "2048"
    bool never_expires = true;    // expert 从不过期
    int year = 0, month = 0, day = 0;  // expert picker date
    ~KeyGenFields();
};

// What the worker runs. The passphrase is wiped when the request goes.
struct KeyGenRequest {
    int kind = 6, length = 2048;
    std::string name, email, comment, expiry;  // expiry "0" or "YYYY-MM-DD"; comment empty in normal mode
    std::string passphrase;

    KeyGenRequest() = default;
    ~KeyGenRequest();
    KeyGenRequest(KeyGenRequest&& other) noexcept;
    KeyGenRequest& operator=(KeyGenRequest&& other) noexcept;
    KeyGenRequest(const KeyGenRequest&) = delete;
    KeyGenRequest& operator=(const KeyGenRequest&) = delete;
};

// The checks of "生成" in the dialog's order (code k_gen_normal or
// k_gen_expert); the first failure is shown through the prompter (caption
// "提示") and gives nullopt. On success the e-mail's domain is written to
// Settings/Domain and the request returned. now: the present moment, which
// the expert expiry is held against.
std::optional<KeyGenRequest> ValidateKeyGen(int code, const KeyGenFields& fields, Prompter& prompter,
                                            std::time_t now = std::time(nullptr));

// A message of the generation dialog of that mode (section "GenKeyDlgMsg"
// or "GenKeyExpDlgMsg").
std::string KeyGenMessage(int code, const char* key, const char* text);

// Focus left the name field: the e-mail to put in, or empty when nothing
// changes.
std::string SuggestEmail(const std::string& name, const std::string& email);
