// Keys made by gpg 2.2 with a faked clock, for layouts gpg1 cannot make:
// keys and subkeys that have expired, certify-only primary keys with
// several signing subkeys. Unprotected, exported for gpg1 to import.
#pragma once

#include <string>
#include <vector>

#include "test_support.h"

namespace testsupport {

class Gpg2Keys {
public:
    Gpg2Keys();
    ~Gpg2Keys();  // stops the home's agent
    Gpg2Keys(const Gpg2Keys&) = delete;
    Gpg2Keys& operator=(const Gpg2Keys&) = delete;

    // gpg --quick-gen-key at time (gpg's "20200101T000000" form, "" for
    // now); the new key's fingerprint.
    std::string gen(const std::string& uid, const char* algo, const char* usage, const char* expire,
                    const std::string& time = "");
    // gpg --quick-add-key to the key of fpr; the new subkey's fingerprint.
    std::string add(const std::string& fpr, const char* algo, const char* usage, const char* expire,
                    const std::string& time = "");
    std::string export_public();
    // Secret keys of the names given (all when none).
    std::string export_secret(const std::vector<std::string>& names = {});
    // Secret subkeys of the names (a "FPR!" name takes that subkey only),
    // the primary key's secret left as a stub.
    std::string export_secret_subkeys(const std::vector<std::string>& names);
    // The fingerprints the listing shows for the key of fpr, primary first.
    std::vector<std::string> fingerprints(const std::string& fpr);

private:
    std::string gpg(const std::vector<std::string>& words, const std::string& time = "");
    TempDir home_;
};

}  // namespace testsupport
