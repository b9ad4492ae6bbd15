#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "context.h"
#include "key.h"
#include "memory_clipboard.h"
#include "support.h"
#include "test_support.h"
#include "util.h"

TEST(RecipientList, NamesComeOutInReverseOrderOfAdding) {
    recipient_list* list = nullptr;
    ASSERT_EQ(recipients_new(&list), GPGME_No_Error);
    recipients_add_with_validity(list, "A", 4);
    recipients_add_with_validity(list, "B", 5);
    EXPECT_EQ(recipients_count(list), 2);
    EXPECT_STREQ(recipients_get(list, 0), "B");
    EXPECT_STREQ(recipients_get(list, 1), "A");
    EXPECT_EQ(recipients_get(list, 2), nullptr);
    size_t cursor;
    recipients_enum_open(list, &cursor);
    EXPECT_STREQ(recipients_enum_read(list, &cursor), "B");
    EXPECT_STREQ(recipients_enum_read(list, &cursor), "A");
    EXPECT_EQ(recipients_enum_read(list, &cursor), nullptr);
    recipients_enum_close(list, &cursor);
    EXPECT_TRUE(recipients_all_valid(list));
    recipients_add(list, "C");
    EXPECT_FALSE(recipients_all_valid(list));
    recipients_release(list);
}

TEST(ContextOptions, SettingsAndQueries) {
    engine_ctx* ctx = nullptr;
    ASSERT_EQ(ctx_new(&ctx), GPGME_No_Error);
    EXPECT_EQ(ctx->cipher_algo, 2);
    EXPECT_EQ(ctx->s2k_digest, 2);
    EXPECT_EQ(ctx->s2k_mode, 3);
    ctx_set_option(ctx, CTX_OPT_ARMOR, 1);
    EXPECT_EQ(ctx_set_option(ctx, CTX_OPT_ARMOR, -1), 1);
    ctx_set_option(ctx, CTX_OPT_ARMOR, 0);
    EXPECT_EQ(ctx_set_option(ctx, CTX_OPT_ARMOR, -1), 0);
    ctx_set_option(ctx, CTX_OPT_CIPHER, 7);
    EXPECT_EQ(ctx->cipher_algo, 7);
    ctx_set_option(ctx, CTX_OPT_CIPHER, 9);
    EXPECT_EQ(ctx->cipher_algo, 2);
    ctx_set_option(ctx, 32678, 8);
    EXPECT_EQ(ctx->s2k_digest, 8);
    ctx_set_option(ctx, CTX_OPT_KEYLIST_MODE, 1);
    ctx_set_option(ctx, CTX_OPT_KEYLIST_MODE, 4);
    EXPECT_EQ(ctx->keylist_mode, 5u);
    ctx_set_option(ctx, CTX_OPT_NO_COMPRESS, 1);
    EXPECT_EQ(ctx->compress_off, 1);
    EXPECT_EQ(ctx->trust_flags & 4, 4u);
    ctx_set_option(ctx, CTX_OPT_NO_COMPRESS, 2);
    EXPECT_EQ(ctx->trust_flags & 4, 0u);
    EXPECT_EQ(ctx_set_option(ctx, CTX_OPT_CREATED_FPR, -1), 0);
    ctx->created_fpr = "ABCDEF";
    EXPECT_STREQ(reinterpret_cast<const char*>(ctx_set_option(ctx, CTX_OPT_CREATED_FPR, -1)), "ABCDEF");
    EXPECT_EQ(ctx_exit_code(nullptr), -1);
    ctx_release(ctx);
}

TEST(ContextOptions, ConfigErrorNeedsBothWordsInTheLog) {
    engine_ctx* ctx = nullptr;
    ctx_new(&ctx);
    EXPECT_EQ(ctx_check_config_error(ctx), GPGME_No_Error);
    data_new(&ctx->log);
    data_append_string(ctx->log, "gpg: /x/gpg.conf:3: invalid option\n");
    EXPECT_EQ(ctx_check_config_error(ctx), GPGME_Conf_InvOption);
    data_release(ctx->log);
    data_new(&ctx->log);
    data_append_string(ctx->log, "gpg: invalid option \"--foo\"\n");
    EXPECT_EQ(ctx_check_config_error(ctx), GPGME_No_Error);
    ctx_release(ctx);
}

TEST(Signers, ReferencesAreTakenAndReleased) {
    engine_ctx* ctx = nullptr;
    ctx_new(&ctx);
    engine_key* k = nullptr;
    ASSERT_EQ(key_new(&k), GPGME_No_Error);
    for (int i = 0; i < 7; ++i) signers_add(ctx, k);
    EXPECT_EQ(k->refs.load(), 8);
    engine_key* got = signers_enum(ctx, 6);
    EXPECT_EQ(got, k);
    EXPECT_EQ(k->refs.load(), 9);
    key_release(got);
    EXPECT_EQ(signers_enum(ctx, 7), nullptr);
    signers_clear(ctx);
    EXPECT_EQ(k->refs.load(), 1);
    key_release(k);
    ctx_release(ctx);
}

TEST(ArmorKinds, HeadersAreRecognised) {
    struct Case {
        const char* text;
        int flags;
    } cases[] = {
        {"-----BEGIN PGP MESSAGE-----", ARMOR_MESSAGE},
        {"-----BEGIN PGP SIGNED MESSAGE-----\n- -----BEGIN PGP MESSAGE-----\n-----BEGIN PGP SIGNATURE-----",
         ARMOR_SIGNED_MESSAGE | ARMOR_ESCAPED | ARMOR_MESSAGE | ARMOR_SIGNATURE},
        {"-----BEGIN PGP PUBLIC KEY BLOCK-----", ARMOR_PUBLIC_KEY},
        {"-----BEGIN PGP PRIVATE KEY BLOCK-----", ARMOR_SECRET_KEY},
        {"-----BEGIN PGP SECRET KEY BLOCK-----", ARMOR_SECRET_KEY},
        {"BEGIN PGP MESSAGE", 0},  // 17 characters: too short to count
        {"plain text that is long enough", 0},
    };
    for (const auto& c : cases) {
        int flags = -1;
        EXPECT_EQ(armor_kinds(c.text, &flags), GPGME_No_Error);
        EXPECT_EQ(flags, c.flags) << c.text;
    }
}

namespace {
}  // namespace

TEST(Clipboard, TransferThroughThePort) {
    testsupport::MemoryClipboard clip;
    engine_data* d = nullptr;
    EXPECT_EQ(clipboard_get(&d), GPGME_No_Data);
    bool has = true;
    EXPECT_EQ(clipboard_has_text(&has), GPGME_No_Error);
    EXPECT_FALSE(has);
    int flags = 0;
    EXPECT_EQ(clipboard_armor_kinds(&flags), GPGME_Clip_Get);

    data_new_from_mem(&d, "-----BEGIN PGP MESSAGE-----\n", 28, true);
    EXPECT_EQ(clipboard_put_and_release(d), GPGME_No_Error);
    EXPECT_EQ(clip.text, "-----BEGIN PGP MESSAGE-----\n");
    EXPECT_EQ(clipboard_armor_kinds(&flags), GPGME_No_Error);
    EXPECT_EQ(flags, ARMOR_MESSAGE);
    ASSERT_EQ(clipboard_get(&d), GPGME_No_Error);
    char* text = nullptr;
    size_t len = 0;
    EXPECT_EQ(data_take_text(d, &text, &len), GPGME_No_Error);
    EXPECT_STREQ(text, "-----BEGIN PGP MESSAGE-----\n");
    std::free(text);

    data_new(&d);  // an empty text leaves the clipboard alone
    EXPECT_EQ(clipboard_put_and_release(d), GPGME_No_Error);
    EXPECT_EQ(clip.text, "-----BEGIN PGP MESSAGE-----\n");

    clip.failure = GPGME_Clip_Open;
    EXPECT_EQ(clipboard_has_text(&has), GPGME_Clip_Open);
    EXPECT_EQ(clipboard_armor_kinds(&flags), GPGME_Clip_Open);
    EXPECT_EQ(clipboard_get(&d), GPGME_No_Data);
}

TEST(TempFiles, LiveInAPrivateDirectoryAndAreRemoved) {
    temp_names names;
    ASSERT_EQ(temp_names_new(&names), GPGME_No_Error);
    EXPECT_EQ(names.in.rfind(temp_folder() + "/gpgmeIN." + std::to_string(getpid()) + ".", 0), 0u);
    EXPECT_EQ(names.out.rfind(temp_folder() + "/gpgmeOUT.", 0), 0u);
    struct stat st;
    ASSERT_EQ(stat(temp_folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    engine_data* d = nullptr;
    data_new_from_mem(&d, "plain\0rest", 10, true);
    ASSERT_EQ(data_to_temp_in(d, names.in), GPGME_No_Error);
    EXPECT_EQ(data_to_temp_in(d, names.in), GPGME_File_Error);  // created exclusively, never reused
    ASSERT_EQ(stat(names.in.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 10);  // binary input is never cut at a NUL
    data_release(d);

    testsupport::write_file(names.out, "engine output");
    data_new(&d);
    data_append_string(d, "old");
    ASSERT_EQ(data_from_temp_out(d, names.out), GPGME_No_Error);
    EXPECT_EQ(std::string(d->data, d->len), "oldengine output");
    data_release(d);

    const temp_names kept = names;
    temp_files_remove(&names, nullptr);
    EXPECT_NE(stat(kept.in.c_str(), &st), 0);
    EXPECT_NE(stat(kept.out.c_str(), &st), 0);
    EXPECT_TRUE(names.in.empty() && names.out.empty());
}

TEST(TempFiles, ShutDownLeavesTheFilesOfRunningOperations) {
    // A key import restarts the bridge while another thread's operation
    // has its message in a temporary file.
    temp_names live;
    ASSERT_EQ(temp_names_new(&live), GPGME_No_Error);
    engine_data* d = nullptr;
    ASSERT_EQ(data_new_from_mem(&d, "message", 7, true), GPGME_No_Error);
    ASSERT_EQ(data_to_temp_in(d, live.in), GPGME_No_Error);
    data_release(d);
    const std::string folder = temp_folder();
    const std::string leftover = folder + "/gpgmeIN.left.over";
    testsupport::write_file(leftover, "plaintext of a crashed run");

    engine_cleanup();
    engine_init();
    EXPECT_EQ(testsupport::read_file(live.in), "message");
    EXPECT_FALSE(FileExists(leftover));
    EXPECT_EQ(temp_folder(), folder);  // later names still go beside the live ones

    temp_files_remove(&live, nullptr);
    engine_cleanup();
    engine_init();
    struct stat st;
    EXPECT_NE(stat(folder.c_str(), &st), 0);  // nothing live: the folder goes
}

TEST(TempFiles, ReadCallbackInputIsWrittenWhole) {
    testsupport::TextSource source{std::string(10000, 'c') + std::string("\0end", 4), 7};  // small pieces
    engine_data* d = nullptr;
    ASSERT_EQ(data_new_with_read_cb(&d, testsupport::TextSource::read, &source), GPGME_No_Error);
    temp_names names;
    ASSERT_EQ(temp_names_new(&names), GPGME_No_Error);
    ASSERT_EQ(data_to_temp_in(d, names.in), GPGME_No_Error);
    EXPECT_EQ(testsupport::read_file(names.in), source.text);
    data_release(d);
    temp_files_remove(&names, nullptr);
}

TEST(TempFiles, NamesAreUniquePerOperationAcrossThreads) {
    std::vector<std::string> seen[4];
    std::vector<std::thread> threads;
    for (auto& list : seen)
        threads.emplace_back([&list] {
            for (int i = 0; i < 200; ++i) {
                temp_names names;
                if (temp_names_new(&names) == GPGME_No_Error) list.push_back(names.in);
            }
        });
    for (auto& t : threads) t.join();
    std::set<std::string> all;
    for (const auto& list : seen) {
        EXPECT_EQ(list.size(), 200u);
        all.insert(list.begin(), list.end());
    }
    EXPECT_EQ(all.size(), 800u);
}
