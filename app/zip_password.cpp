#include "zip_password.h"

#include "config.h"
#include "ini_file.h"
#include "key_store_db.h"
#include "util.h"

namespace {

constexpr const char* kSection = "Database Settings";
constexpr const char* kKey = "ZipAuth";

}  // namespace

std::string TakeZipPassword(CKeyStoreDb& db) {
    // Only the returned string keeps the password; the copies made on the
    // way are wiped.
    std::string password;
    std::optional<std::string> in_file = ini::ReadValue(ConfigFilePath(), kSection, kKey);
    if (in_file) {
        const wipe_on_exit in_file_wipe(*in_file);
        password.swap(*in_file);
    }
    if (password.empty()) {
        std::optional<std::string> stored = db.LoadValue(kKey);
        if (!stored) return password;
        // A swap of short strings leaves bytes behind in the buffer.
        const wipe_on_exit stored_wipe(*stored);
        password.swap(*stored);
        return password;
    }
    // Until the database holds it, the file keeps it.
    if (db.StoreValue(kKey, password)) IniWrite(kSection, kKey, "");
    return password;
}
