// Key export and backup without widgets: selected keys to a file (public
// keys, secret keys, key pairs), backups of all keys or of one contact
// group, and selected public keys to the clipboard. Every engine result is
// checked: a failed export writes nothing and says so.
#pragma once

#include <optional>
#include <string>
#include <vector>

class CKeyStore;
class KeyPageHost;
class KeyPageLogic;
class Prompter;
struct KeyEntry;

// Results of CKeyExport::ExportKeys.
enum export_result : int {
    EXPORT_DONE = 0,
    EXPORT_CANCELLED = -1,    // the save dialog (or the question to replace) was declined
    EXPORT_NO_PASSWORD = -2,  // the password dialog was left with "返回"
    EXPORT_FAILED = -3,       // the failure was told; nothing was written
};

// What is written, in order (see ExportKeys).
enum export_mode : int {
    EXPORT_PUBLIC = 0,   // the public keys of the first list, one engine export
    EXPORT_SECRET = 1,   // each secret key of the second list
    EXPORT_BACKUP = 2,   // the public keys of the first list, then each secret key of the second
    EXPORT_PAIRS = 11,   // each key of the second list: its secret block, then its public block
};

// What a backup takes.
enum backup_kind : int {
    BACKUP_ALL_PUBLIC = 0,     // 1131
    BACKUP_ALL_SECRET = 1,     // 1127
    BACKUP_ALL = 2,            // 1130
    BACKUP_GROUP_PUBLIC = 30,  // 1095 on a group
    BACKUP_GROUP_SECRET = 31,  // 1089 on a group
    BACKUP_GROUP = 32,         // 1116 on a group
};

// Filter numbers of the save dialog.
enum export_filter : int {
    FILTER_ASC = 1,
    FILTER_EKY = 2,  // the password container
    FILTER_GPG = 3,
    FILTER_TXT = 4,
    FILTER_ALL = 5,
};

struct SaveChoice {
    std::string path;
    int filter = FILTER_ASC;
};

// The windows of the export commands.
class ExportUi {
public:
    virtual ~ExportUi() = default;
    // The save dialog (its overwrite question on) proposing default_name:
    // the chosen path and filter number, nullopt when cancelled.
    virtual std::optional<SaveChoice> AskSaveFile(const std::string& default_name) = 0;
    // Dialog 117 with the prompt: the password, nullopt for "返回".
    virtual std::optional<std::string> AskPassword(const std::string& prompt) = 0;
};

// The question before secret keys leave the keyring (a Yes/No box titled
// "警告"), and the prompt of the password of an encrypted key file.
std::string SecretExportWarning();
std::string ExportPasswordPrompt();

// The name proposed for an export of keys in mode: "0x" and the short key
// id for exactly one key of modes 0, 1 and 11, else base (the group's name
// of a group backup) or "Exported_GPG_Keys" when base is empty; ".sec" is
// appended in modes 1 and 11, ".psk" in mode 2.
std::string ExportDefaultName(const std::vector<KeyEntry*>& keys, int mode, const std::string& base = {});
// The path written for the chosen one: the filter's extension appended
// (filters 1 to 4) unless the name already ends, in any letter case, in
// ".txt", ".asc" or ".gpg".
std::string ExportTargetPath(const std::string& chosen, int filter);

class CKeyExport {
public:
    // The host shows the progress and keeps the windows alive between
    // engine runs.
    CKeyExport(KeyPageLogic& page, CKeyStore& store, Prompter& prompter, KeyPageHost& host, ExportUi& ui);

    // Asks for the file (and the password of filter 2), exports and writes.
    // A file holding secret keys is readable by its owner only.
    int ExportKeys(const std::vector<KeyEntry*>& public_list, const std::vector<KeyEntry*>& secret_list, int mode,
                   const std::string& default_name);

    // 1089 on the highlighted rows.
    void ExportPublicKeys(const std::vector<KeyEntry*>& rows);
    // 1085 (EXPORT_SECRET) and 1122 (EXPORT_PAIRS): the rows with a secret
    // key, after the warning.
    void ExportSecretKeys(const std::vector<KeyEntry*>& rows, int mode);
    // 1131, 1127, 1130 and, with a group id, 1095, 1089, 1116 of the group
    // menu.
    void Backup(int kind, int group_id);
    // 1124: the rows' public keys as armored text on the clipboard; one key
    // gets its summary in front. False when nothing was copied.
    bool CopyPublicKeysToClipboard(const std::vector<KeyEntry*>& rows);

private:
    // The armored text of the mode's blocks in text (secret_keys all in the
    // keyring); false when an engine run failed (told).
    bool Collect(const std::vector<std::string>& public_names, const std::vector<KeyEntry*>& secret_keys, int mode,
                 std::string& text);
    bool Write(const std::string& text, const std::string& path, const std::string* password, bool secret);
    void Tell(const std::string& text, unsigned icon);
    void TellFailure(const std::string& reason);

    KeyPageLogic& page_;
    CKeyStore& store_;
    Prompter& prompter_;
    KeyPageHost& host_;
    ExportUi& ui_;
};
