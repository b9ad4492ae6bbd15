// The key properties dialog without widgets: the texts it shows, which of
// its buttons work, and its two changes, owner trust and passphrase, made
// through the engine's key editor.
#pragma once

#include <string>

class KeyCaches;
class Prompter;
struct engine_key;
struct KeyEntry;

class CKeyProperties;

// The windows of the key properties. The application shows real dialogs,
// tests script them.
class KeyPropertiesUi {
public:
    virtual ~KeyPropertiesUi() = default;
    // CKeyProDlg over these properties, modal; returns when it is closed.
    virtual void ShowProperties(CKeyProperties& properties) = 0;
    // CModPassDlg: false when cancelled, else the current and the new
    // passphrase in the system's 8-bit code page (the caller wipes them).
    virtual bool AskPassphrases(std::string& current, std::string& next) = 0;
};

// Results of CKeyProperties::ChangePassphrase.
enum passphrase_change_result : int {
    PASSPHRASE_CHANGED = 0,
    PASSPHRASE_NO_SECRET_KEY = 1,
    PASSPHRASE_IDEA_KEY = 2,
    PASSPHRASE_8BIT = 3,
    PASSPHRASE_NO_CONTEXT = -1,
    PASSPHRASE_EDIT_FAILED = -2,
    PASSPHRASE_CANCELLED = 4,  // the dialog was cancelled: nothing was tried
};

// The owner-trust choices of control 1102, in order: the owner-trust
// values 1 to 5.
inline constexpr int k_trust_choice_count = 5;
// A key edit whose engine neither reads, writes nor reports for this long
// is ended (an engine waiting on a lock held by another process never
// comes back).
inline constexpr int k_key_edit_idle_limit = 60;

class CKeyProperties {
public:
    // The entry's own key is shown and edited; its secret key is looked up
    // in the secret cache. The caches must stay unchanged while this object
    // lives.
    CKeyProperties(const KeyEntry& entry, KeyCaches& caches, Prompter& prompter, KeyPropertiesUi& ui,
                   int edit_idle_limit_seconds = k_key_edit_idle_limit);
    CKeyProperties(const CKeyProperties&) = delete;
    CKeyProperties& operator=(const CKeyProperties&) = delete;

    // Control 1106: the key's facts, empty when the key is not in the cache.
    std::string PropertiesText() const;
    // Control 1092: the fingerprint in groups of four.
    std::string FingerprintText() const;
    // Control 1093: the owner trust the engine holds now.
    const std::string& TrustText() const { return trust_text_; }
    // 1085 works only for a key with a secret part, 1124 only when the key
    // has designated revokers.
    bool CanChangePassphrase() const { return has_secret_; }
    bool CanRevoke() const;

    // 1095: sets the owner trust of the choice (0 to 4) after the checks
    // and questions. True when the engine took it.
    bool ChangeOwnerTrust(int choice);
    // 1085: asks the passphrases and changes them; the result of
    // ChangePassphrase, or PASSPHRASE_CANCELLED.
    int ChangePassphraseAsked();
    // The change itself (passphrases in the 8-bit code page).
    int ChangePassphrase(const std::string& current, const std::string& next);

    // Successful owner-trust changes so far.
    int Changes() const { return changes_; }

private:
    // Told and false when the engine, named the key's fingerprint, would
    // edit another key.
    bool EngineEditsThisKey();
    void Tell(const std::string& text, const std::string& caption, unsigned flags);

    const KeyEntry& entry_;
    KeyCaches& caches_;
    Prompter& prompter_;
    KeyPropertiesUi& ui_;
    engine_key* public_key_ = nullptr;  // owned by the cache
    bool has_secret_ = false;
    int edit_idle_limit_;
    std::string trust_text_;
    int changes_ = 0;
};
