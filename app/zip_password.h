// The password of the archives made after signings. It used to be kept in
// clear in the configuration file; the encrypted database keeps it now.
#pragma once

#include <string>

class CKeyStoreDb;

// A value under ZipAuth in the configuration file moves into the database
// and the key is blanked (only once the database holds it); the result is
// the password in use, empty for none. A missing key is not written.
std::string TakeZipPassword(CKeyStoreDb& db);
