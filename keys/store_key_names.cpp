/*
 * Looks a key id up in the store and decodes the matching key's user id with its stored encoding.
 */
#include "store_key_names.h"

#include "key_store.h"
#include "key_texts.h"

std::optional<std::string> StoreKeyNames::UserId(const std::string& key_id) {
    const std::optional<KeyEntry> entry = store_.LinkedKeyEndingIn(key_id);
    // There is no name when no linked key ends in the id.
    if (!entry) return std::nullopt;
    return DecodeUserId(entry->user_id, entry->encoding);
}
