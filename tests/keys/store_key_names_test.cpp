// Key names from the key store: decoded as the key list shows them, found
// by short or long key ids in any case, and safe to ask from a worker.
#include "store_key_names.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "key.h"
#include "key_store.h"
#include "key_store_db.h"
#include "key_texts.h"
#include "test_support.h"

namespace {

class StoreKeyNamesTest : public ::testing::Test {
protected:
    void SetUp() override {
        db.OpenStore(dir.file("Tessfold.dat"), "k");
        ASSERT_TRUE(db.CreateSchema());
        ASSERT_TRUE(store.Load());
    }
    // A key the keyring has.
    KeyEntry* Linked(const std::string& user_id, const std::string& key_id, int encoding) {
        KeyEntry* entry = store.FindOrAddKey(user_id, key_id, 0);
        entry->engine_key = &in_keyring;
        entry->encoding = encoding;
        return entry;
    }
    testsupport::TempDir dir;
    CKeyStoreDb db;
    CKeyStore store{db, 2};
    engine_key in_keyring;
    StoreKeyNames names{store};
};

TEST_F(StoreKeyNamesTest, UserIdsByKeyIdDecodedWithTheKeysEncoding) {
    Linked("李娜 <ln@example.cn>", "00112233AABBCCDD", KEY_ENCODING_UTF8);
    Linked("\xc0\xee\xc4\xc8 <ln@example.cn>", "4455667788990011", KEY_ENCODING_GB)->fingerprint =
        "0123456789ABCDEF01234567" "4455667788990011";
    store.FindOrAddKey("Not in the keyring", "FFEEDDCCBBAA9988", 0);

    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"00112233AABBCCDD", "李娜 <ln@example.cn>"},
        {"00112233aabbccdd", "李娜 <ln@example.cn>"},
        {"aabbccdd", "李娜 <ln@example.cn>"},
        {"4455667788990011", "李娜 <ln@example.cn>"},
        {"88990011", "李娜 <ln@example.cn>"},
        {"0123456789abcdef012345674455667788990011", "李娜 <ln@example.cn>"},
        {"BBAA9988", std::nullopt},  // listed in the database only
        {"12345678", std::nullopt},
        {"CCDD", std::nullopt},  // too short to name a key
        {"", std::nullopt},
    };
    for (const auto& [key_id, user_id] : cases) EXPECT_EQ(names.UserId(key_id), user_id) << key_id;
}

// The batch worker asks while the GUI thread changes the store.
TEST_F(StoreKeyNamesTest, SubkeysNameTheirKey) {
    // Messages are encrypted to (and may be signed with) a subkey.
    engine_key key;
    key.keys.resize(2);
    key.keys[0].keyid = "1111222233334444";
    key.keys[1].keyid = "5555666677778888";
    key.keys[1].fpr = "AAAABBBBCCCCDDDDEEEEFFFF5555666677778888";
    Linked("张伟 <zw@example.cn>", "1111222233334444", KEY_ENCODING_UTF8)->engine_key = &key;
    EXPECT_EQ(names.UserId("5555666677778888"), std::optional<std::string>("张伟 <zw@example.cn>"));
    EXPECT_EQ(names.UserId("77778888"), std::optional<std::string>("张伟 <zw@example.cn>"));
    EXPECT_EQ(names.UserId("AAAABBBBCCCCDDDDEEEEFFFF5555666677778888"),
              std::optional<std::string>("张伟 <zw@example.cn>"));
}

TEST_F(StoreKeyNamesTest, WorkerAsksWhileTheStoreGrows) {
    Linked("Alice", "00112233AABBCCDD", KEY_ENCODING_UTF8);
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::thread worker([&] {
        while (!done)
            if (names.UserId("AABBCCDD") != std::optional<std::string>("Alice")) ++wrong;
    });
    for (int i = 0; i < 300; ++i) {
        char id[17];
        std::snprintf(id, sizeof id, "%016X", 0x1000 + i);
        store.FindOrAddKey("Key " + std::to_string(i), id, 0);
    }
    done = true;
    worker.join();
    EXPECT_EQ(wrong, 0);
}

}  // namespace
