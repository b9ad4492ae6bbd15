// The login password and the database key: the rules of the login, of the
// password change and of the database key change, without windows. The
// windows are reached through LoginUi.
#pragma once

#include <optional>
#include <string>

class CKeyStoreDb;

// What the rules need from the windows. Texts are UTF-8.
class LoginUi {
public:
    virtual ~LoginUi() = default;
    // The login dialog with the message (empty: its own text); false when
    // cancelled.
    virtual bool AskLoginPassword(const std::string& message, std::string& password) = 0;
    // The password change dialog; false when cancelled.
    virtual bool AskPasswordChange(std::string& old_password, std::string& new_password) = 0;
    // The database factor dialog; false when cancelled.
    virtual bool AskFactor(std::string& factor) = 0;
    // A message box captioned "提示" with an OK button.
    virtual void ShowMessage(const std::string& text) = 0;
};

enum login_result : int { LOGIN_CANCELLED = 0, LOGIN_OK = 1, LOGIN_REFUSED = 2 };

// Longest login password stored and longest compared, in UTF-8 bytes.
inline constexpr size_t k_password_store_limit = 40;
inline constexpr size_t k_password_compare_limit = 182;

// Sets the initial password, or asks for the password at most three times.
int Login(CKeyStoreDb& store, LoginUi& ui);
// The login dialog's "修改登录密码".
void ChangeLoginPassword(CKeyStoreDb& store, LoginUi& ui);
// The login dialog's "修改加密因子": login_password is what the dialog's
// password field holds, which must be the login password (when one is set).
void ChangeDatabaseKey(CKeyStoreDb& store, const std::string& login_password, LoginUi& ui);

// True when the password is the stored login password. A clear password
// kept by an older version is replaced by its hash when it matches.
bool VerifyLoginPassword(CKeyStoreDb& store, const std::string& password);
// Stores the password's hash; false when the password is empty, too long,
// the "unset" marker itself, or the update changed no row.
bool SetLoginPassword(CKeyStoreDb& store, const std::string& password);

// The salted, iterated hash kept for a login password (PBKDF2-HMAC-SHA256,
// "pbkdf2-sha256$ITERATIONS$SALT$HASH").
std::string HashLoginPassword(const std::string& password);

// DBKey from the factor: Md5Hex of its UTF-8 bytes.
std::string DbKeyFromFactor(const std::string& factor);
// The key SQLCipher gets: SaltedDigest(DBKey).
std::string DatabaseKey(const std::string& db_key);

// The factor dialog accepts only a factor that is not empty.
bool FactorAcceptable(const std::string& factor);
// Why the password change dialog refuses the new and repeated passwords
// (its "ModPassDlgMsg" text), or nullopt when it accepts them.
std::optional<std::string> PasswordChangeProblem(const std::string& new_password,
                                                 const std::string& repeated);
