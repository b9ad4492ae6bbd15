#include "zip_password.h"

#include "config.h"
#include "key_store_db.h"

namespace {

constexpr const char* kSection = "Database Settings";
constexpr const char* kKey = "ZipAuth";

}  // namespace

std::string TakeZipPassword(CKeyStoreDb& db) {
    const std::string in_file = IniRead(kSection, kKey, "");
    if (in_file.empty()) return db.LoadValue(kKey).value_or(std::string());
    // Until the database holds it, the file keeps it.
    if (db.StoreValue(kKey, in_file)) IniWrite(kSection, kKey, "");
    return in_file;
}
