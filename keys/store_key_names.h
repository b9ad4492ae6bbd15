// Key names for the file operations' texts, read from the key store: the
// user id shown the way the key list shows it. Any thread may ask.
#pragma once

#include "file_ops_ui.h"

class CKeyStore;

class StoreKeyNames : public KeyNames {
public:
    // The store must outlive this object.
    explicit StoreKeyNames(CKeyStore& store) : store_(store) {}
    std::optional<std::string> UserId(const std::string& key_id) override;

private:
    CKeyStore& store_;
};
