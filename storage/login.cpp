/*
 * Handles the login password and the database key. A password is stored as
 * "pbkdf2-sha256$ITERATIONS$SALT$HASH" with a fresh random salt; verifying parses that string,
 * recomputes PBKDF2-SHA256 with the stored salt and count, and compares the two in constant time.
 * Login offers first-time setup while the stored value is the unset value, and otherwise allows
 * three attempts. A database key change checks the login password, confirms the current key opens
 * the file, rekeys and reopens the file with the new key, then writes the setting, rekeying back
 * if any step fails.
 */
#include "login.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "config.h"
#include "cppsqlite3.h"
#include "digest.h"
#include "key_store_db.h"
#include "ui_text.h"
#include "util.h"

namespace {

constexpr const char* k_hash_prefix = "pbkdf2-sha256$";
// Each hash records its own iteration count, so changing this affects only newly set passwords;
// stored hashes are still checked with their recorded count.
constexpr int k_hash_iterations = 200000;
constexpr size_t k_salt_bytes = 16;
constexpr size_t k_hash_bytes = 32;

// Writes two lowercase digits per byte, high nibble first: 0xA7 gives index 10 ('a') then 7, so
// "a7".
std::string hex(const unsigned char* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// Odd-length text is refused. Each pair must be consumed wholly by strtol: in "1g" parsing stops
// after the '1', so end is one short and the whole text is refused.
std::optional<std::vector<unsigned char>> from_hex(const std::string& text) {
    if (text.size() % 2) return std::nullopt;
    std::vector<unsigned char> out;
    for (size_t i = 0; i < text.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = text.substr(i, 2);
        const long v = std::strtol(pair.c_str(), &end, 16);
        if (end != pair.c_str() + 2) return std::nullopt;
        out.push_back(static_cast<unsigned char>(v));
    }
    return out;
}

// The result is always k_hash_bytes long; an OpenSSL failure throws instead of returning a partial
// hash.
std::vector<unsigned char> pbkdf2(const std::string& password, const std::vector<unsigned char>& salt,
                                  int iterations) {
    std::vector<unsigned char> out(k_hash_bytes);
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(),
                          static_cast<int>(out.size()), out.data()) != 1)
        throw std::runtime_error("PBKDF2 is not available");
    return out;
}

// The parts of "pbkdf2-sha256$ITERATIONS$SALT$HASH".
struct password_hash {
    int iterations;
    std::vector<unsigned char> salt, hash;
};

// For "pbkdf2-sha256$200000$<salt hex>$<hash hex>", a is 14 and b and c are the next two '$'
// positions. A missing '$' makes c npos and refuses the text. The count must be at least 1, and
// the hash must decode to exactly 32 bytes.
std::optional<password_hash> parse_hash(const std::string& stored) {
    const std::string prefix = k_hash_prefix;
    if (stored.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    const size_t a = prefix.size();
    const size_t b = stored.find('$', a);
    const size_t c = b == std::string::npos ? b : stored.find('$', b + 1);
    if (c == std::string::npos) return std::nullopt;
    const int iterations = std::atoi(stored.substr(a, b - a).c_str());
    auto salt = from_hex(stored.substr(b + 1, c - b - 1));
    auto hash = from_hex(stored.substr(c + 1));
    if (iterations < 1 || !salt || !hash || hash->size() != k_hash_bytes) return std::nullopt;
    return password_hash{iterations, std::move(*salt), std::move(*hash)};
}

bool matches_hash(const password_hash& h, const std::string& password) {
    const auto computed = pbkdf2(password, h.salt, h.iterations);
    // CRYPTO_memcmp takes the same time wherever the bytes differ.
    return CRYPTO_memcmp(computed.data(), h.hash.data(), k_hash_bytes) == 0;
}

// The database key opens the file: its schema can be read.
bool key_opens(const std::string& path, const std::string& key) {
    try {
        CppSQLite3Database probe;
        probe.Open(path, key.data(), static_cast<int>(key.size()));
        // The return value is not used: only whether reading the schema throws matters.
        probe.TableExists("AdminTable");
        return true;
    } catch (const CppSQLite3Exception&) {
        return false;
    }
}

// A key change needs the login password, unless none is set yet.
bool login_password_allows(CKeyStoreDb& store, const std::string& password) {
    const auto stored = store.StoredPassword();
    // With no stored password at all, the key change is refused.
    return stored && (*stored == k_unset_password || VerifyLoginPassword(store, password));
}

// Loops until a password is stored or the user cancels, so this never returns LOGIN_REFUSED.
int initial_setup(CKeyStoreDb& store, LoginUi& ui) {
    std::string message = GetUiText("AppMsg", "10", "请设置系统初始密码...");
    for (;;) {
        std::string password;
        if (!ui.AskLoginPassword(message, password)) return LOGIN_CANCELLED;
        if (password.empty()) {
            message = GetUiText("AppMsg", "12", "密码不能为空...");
            continue;
        }
        const bool set = SetLoginPassword(store, password);
        wipe_string(password);
        if (set) return LOGIN_OK;
        message = GetUiText("AppMsg", "13", "密码设置失败请重试...");
    }
}

int normal_login(CKeyStoreDb& store, LoginUi& ui) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The first prompt has no message; only retries carry the wrong-password text.
        const std::string message = attempt ? GetUiText("AppMsg", "11", "密码错误请重新输入...") : "";
        std::string password;
        if (!ui.AskLoginPassword(message, password)) return LOGIN_CANCELLED;
        const bool right = VerifyLoginPassword(store, password);
        wipe_string(password);
        if (right) return LOGIN_OK;
    }
    return LOGIN_REFUSED;
}

}  // namespace

// A new salt on each call gives two different strings for the same password. A missing random
// source throws rather than falling back to a fixed salt.
std::string HashLoginPassword(const std::string& password) {
    std::vector<unsigned char> salt(k_salt_bytes);
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1)
        throw std::runtime_error("no random bytes for the password salt");
    const auto hash = pbkdf2(password, salt, k_hash_iterations);
    return k_hash_prefix + std::to_string(k_hash_iterations) + "$" + hex(salt.data(), salt.size()) + "$" +
           hex(hash.data(), hash.size());
}

bool VerifyLoginPassword(CKeyStoreDb& store, const std::string& password) {
    // An overlong input is refused before any hashing.
    if (password.size() > k_password_compare_limit) return false;
    auto stored = store.StoredPassword();
    if (!stored || *stored == k_unset_password) return false;
    // A stored value that does not parse as a hash is treated as a clear password.
    if (const auto h = parse_hash(*stored)) return matches_hash(*h, password);
    // A clear password of an older version: accepted once, then kept hashed.
    const bool right = *stored == password;
    wipe_string(*stored);
    if (right) store.SetPassword(HashLoginPassword(password));
    return right;
}

bool SetLoginPassword(CKeyStoreDb& store, const std::string& password) {
    // Refusing the unset value keeps Login from offering first-time setup again.
    if (password.empty() || password.size() > k_password_store_limit || password == k_unset_password)
        return false;
    return store.SetPassword(HashLoginPassword(password)) > 0;
}

int Login(CKeyStoreDb& store, LoginUi& ui) {
    const auto stored = store.StoredPassword();
    // With no stored value this falls through to normal_login, where every attempt fails
    // verification.
    if (stored && *stored == k_unset_password) return initial_setup(store, ui);
    return normal_login(store, ui);
}

void ChangeLoginPassword(CKeyStoreDb& store, LoginUi& ui) {
    std::string old_password, new_password;
    if (!ui.AskPasswordChange(old_password, new_password)) return;
    std::string message;
    if (!VerifyLoginPassword(store, old_password))
        message = GetUiText("SnDlgMsg", "2", "旧密码输入不正确");
    else if (SetLoginPassword(store, new_password))
        message = GetUiText("SnDlgMsg", "1", "登录密码修改成功");
    else
        message = GetUiText("AppMsg", "13", "密码设置失败请重试...");
    wipe_string(old_password);
    wipe_string(new_password);
    ui.ShowMessage(message);
}

void ChangeDatabaseKey(CKeyStoreDb& store, const std::string& login_password, LoginUi& ui) {
    if (!login_password_allows(store, login_password)) {
        ui.ShowMessage(GetUiText("SnDlgMsg", "4", "请先输入正确的登录密码"));
        return;
    }
    const std::string failed = GetUiText("SnDlgMsg", "5", "数据库加密因子修改失败");
    // The key DBKey names must be the one the file has, or a rekey back
    // after a failure would lock the database.
    std::string old_key = DatabaseKey(ReadSetting("Database Settings", "DBKey"));
    // When the file does not open with the configured key, nothing has been changed yet.
    if (!key_opens(store.Path(), old_key)) {
        wipe_string(old_key);
        ui.ShowMessage(failed);
        return;
    }
    std::string factor;
    if (!ui.AskFactor(factor)) {
        wipe_string(old_key);
        return;
    }
    const std::string new_db_key = DbKeyFromFactor(factor);
    wipe_string(factor);
    std::string new_key = DatabaseKey(new_db_key);
    CppSQLite3Database& db = store.Database();
    bool rekeyed = false;
    try {
        // A thrown error counts as not rekeyed, so no rekey back is tried.
        rekeyed = db.Rekey(new_key.data(), static_cast<int>(new_key.size())) == SQLITE_OK;
    } catch (const CppSQLite3Exception&) {
    }
    // The reopen reads the file with the new key before the setting is written, so DBKey never
    // names a key the file lacks.
    const bool done = rekeyed && key_opens(store.Path(), new_key) &&
                      IniWrite("Database Settings", "DBKey", new_db_key);
    if (rekeyed && !done) {
        // Back to the key that DBKey still names, so the next start opens.
        try {
            db.Rekey(old_key.data(), static_cast<int>(old_key.size()));
        } catch (const CppSQLite3Exception&) {
        }
    }
    wipe_string(old_key);
    wipe_string(new_key);
    ui.ShowMessage(done ? GetUiText("SnDlgMsg", "3", "数据库加密因子修改成功") : failed);
}

// The factor becomes the DBKey setting through this digest, and DatabaseKey turns that setting
// into the key passed to Rekey.
std::string DbKeyFromFactor(const std::string& factor) { return Md5Hex(factor); }

std::string DatabaseKey(const std::string& db_key) { return SaltedDigest(db_key); }

bool FactorAcceptable(const std::string& factor) { return !factor.empty(); }

std::optional<std::string> PasswordChangeProblem(const std::string& new_password,
                                                 const std::string& repeated) {
    // Emptiness is checked first, so two empty fields report "empty", not "different".
    if (new_password.empty() || repeated.empty())
        return GetUiText("ModPassDlgMsg", "1", "密码不能为空!");
    if (new_password != repeated) return GetUiText("ModPassDlgMsg", "2", "两次密码输入不相同,请核对!");
    return std::nullopt;
}
