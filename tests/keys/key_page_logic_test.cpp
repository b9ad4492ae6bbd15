// The key page's commands without widgets: against the real engine, and
// against the fake one where the engine's words or timing matter.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "delete.h"
#include "engine_run.h"
#include "io.h"
#include "key.h"
#include "key_cache_build.h"
#include "key_fixture.h"
#include "key_page_logic.h"
#include "key_store.h"
#include "scripted_key_gen_ui.h"
#include "scripted_prompter.h"
#include "status_texts.h"
#include "vault_lock.h"

using namespace testsupport;
using keystest::ListedKeyIds;

namespace {

// Fixture helpers. Row returns the first listed entry whose user id contains the given text, or
// nullptr if none does. KeyRows counts database records with a given key id, adding 1 for each
// match through the LoadKeys callback.
class KeyPageLogicTest : public keystest::KeyPageTest {
protected:
    explicit KeyPageLogicTest(Engine engine = Engine::Real) : KeyPageTest(engine) {}
    KeyEntry* Row(const std::string& uid_part) {
        for (KeyEntry* e : rows.rows)
            if (e->user_id.find(uid_part) != std::string::npos) return e;
        return nullptr;
    }
    int KeyRows(const std::string& key_id) {
        int n = 0;
        run.db.LoadKeys([&](const KeyRecord& r) { n += r.key_id == key_id; });
        return n;
    }
};

// Same fixture, but the engine runs are answered by a scripted fake, so tests can choose its
// output and timing.
class FakeKeyPageLogicTest : public KeyPageLogicTest {
protected:
    FakeKeyPageLogicTest() : KeyPageLogicTest(Engine::Fake) {}
};

// Script for the fake engine. A run with the -k argument prints one public key in colon-separated
// listing lines, with the fingerprint above and one user id, then exits 0.
const char k_fake_fpr[] = "AAAABBBBCCCCDDDDEEEEFFFF0123456789ABCDEF";
const char k_fake_listing[] =
    "when-arg -k\n"
    "stdout pub:u:1024:1:0123456789ABCDEF:1:::u:::escaESCA:\n"
    "stdout fpr:::::::::AAAABBBBCCCCDDDDEEEEFFFF0123456789ABCDEF:\n"
    "stdout uid:u::::1::00::Fake Person <fake@example.org>:\n"
    "exit 0\n";

}  // namespace

TEST_F(KeyPageLogicTest, InitialLoadListsEveryKeyWithItsTexts) {
    // The real fixture keyring holds two key pairs, and the load must list both without showing
    // any message box.
    ASSERT_TRUE(logic.InitialLoad());
    ASSERT_EQ(rows.rows.size(), 2u);
    EXPECT_TRUE(prompter.Shown().empty());
    for (KeyEntry* e : rows.rows) {
        SCOPED_TRACE(e->user_id);
        ASSERT_NE(e->engine_key, nullptr);
        EXPECT_EQ(e->fingerprint, e->engine_key->keys[0].fpr);
        EXPECT_EQ(e->fingerprint.size(), 40u);
        EXPECT_EQ(e->type_text, "公钥/私钥对");
        EXPECT_EQ(e->has_secret, 1);
        EXPECT_EQ(e->length_text, "1024/1024");
        EXPECT_EQ(e->algorithm_text, "RSA/RSA");
        EXPECT_EQ(e->validity_text, "[] " + TrustText(5));
        EXPECT_EQ(e->trust_text, "完全信任");
        EXPECT_EQ(e->group_id, k_default_group_id);
        // Each key read from the engine during the load is also recorded in the database, exactly
        // once.
        EXPECT_EQ(KeyRows(e->key_id), 1);  // the batch was committed
    }
    EXPECT_NE(Row("Alice"), nullptr);
    // The status line shows the loading text and is then cleared with an empty string.
    EXPECT_EQ(host.statuses, (std::vector<std::string>{"正在载入密钥...", ""}));
    EXPECT_FALSE(host.cache_progress.empty());
    EXPECT_FALSE(logic.IsBusy());
}

TEST_F(KeyPageLogicTest, NewKeysJoinTheShownGroupAndGroupsFilterTheList) {
    GroupEntry* work = store.CreateGroupEntry("Work");
    ASSERT_NE(work, nullptr);
    // Choosing the shown group before the load makes the newly found keys join that group, not the
    // default group.
    logic.SetShownGroup(work->group_id);
    ASSERT_TRUE(logic.InitialLoad());
    ASSERT_EQ(rows.rows.size(), 2u);
    EXPECT_EQ(store.CountKeysInGroup(work->group_id), 2);

    // The default group is now empty because both keys went to the work group. k_all_groups lists
    // every group's keys again.
    ASSERT_TRUE(logic.ShowGroup(k_default_group_id));
    EXPECT_TRUE(rows.rows.empty());
    ASSERT_TRUE(logic.ShowGroup(k_all_groups));
    ASSERT_EQ(rows.rows.size(), 2u);

    KeyEntry* alice = Row("Alice");
    // Both refused moves leave the key's group unchanged, as the next check confirms.
    EXPECT_FALSE(logic.MoveToGroup({alice}, 0));           // the root takes no keys
    EXPECT_FALSE(logic.MoveToGroup({alice}, 4711));        // nor a group that is not there
    EXPECT_EQ(alice->group_id, work->group_id);
    ASSERT_TRUE(logic.MoveToGroup({alice}, k_default_group_id));
    // A successful move switches the page to the target group, so the list shows only the moved
    // key.
    EXPECT_EQ(logic.ShownGroup(), k_default_group_id);
    EXPECT_EQ(rows.rows, std::vector<KeyEntry*>{alice});

    // The move is stored: a fresh store reads it back.
    CKeyStore again(run.db, 2);
    ASSERT_TRUE(again.Load());
    EXPECT_EQ(again.CountKeysInGroup(k_default_group_id), 1);
    EXPECT_EQ(again.CountKeysInGroup(work->group_id), 1);
}

TEST_F(KeyPageLogicTest, DeleteRemovesTheKeyFromTheEngineThenItsRows) {
    ASSERT_TRUE(logic.InitialLoad());
    KeyEntry* bob = Row("Bob");
    ASSERT_NE(bob, nullptr);
    const std::string bob_id = bob->key_id;

    // The prompter has no answer queued, so the confirmation counts as No and the engine still
    // lists both keys.
    logic.DeleteKeys({bob});  // the question answered No
    EXPECT_EQ(ListedKeyIds().size(), 2u);
    EXPECT_EQ(prompter.Texts(), std::vector<std::string>{"确定要删除选择的密钥吗?"});

    prompter.Answer({ANSWER_YES});
    logic.DeleteKeys({Row("Bob")});
    const auto shown = prompter.Shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].caption, "密钥管理");
    // The second box shown is the confirmation for the answered delete. The low four bits of its
    // flags carry the button kind.
    EXPECT_EQ(shown[1].flags & 0x0f, BOX_YES_NO);
    const auto listed = ListedKeyIds();
    EXPECT_EQ(std::count(listed.begin(), listed.end(), bob_id), 0);
    // Listing with true lists secret keys. Only Alice's remains, so Bob's secret key was deleted
    // together with the public one.
    EXPECT_EQ(ListedKeyIds(true).size(), 1u);  // the secret key went too
    EXPECT_EQ(store.FindKey(bob_id), nullptr);
    EXPECT_EQ(KeyRows(bob_id), 0);
    ASSERT_EQ(rows.rows.size(), 1u);  // reloaded
    EXPECT_NE(Row("Alice"), nullptr);
    EXPECT_TRUE(std::any_of(host.statuses.begin(), host.statuses.end(), [&](const std::string& s) {
        // The status names the key by user id and by "0x" plus the last 8 digits of its key id.
        return s == "正在删除密钥:UserID=Bob Test <bob@example.org>,KeyID=0x" + bob_id.substr(8) + "...";
    }));
}

TEST_F(KeyPageLogicTest, FailedDeleteShowsItsErrorAndKeepsGroupAndDescription) {
    ASSERT_TRUE(logic.InitialLoad());
    KeyEntry* bob = Row("Bob");
    GroupEntry* work = store.CreateGroupEntry("Work");
    store.MoveKey(bob, work->group_id);
    KeyRecord record;
    record.key_id = bob->key_id;
    record.description = bob->description = "team lead";
    ASSERT_TRUE(run.db.SaveKeyDescription(record, false));
    // The key leaves the keyring behind the page's back.
    ASSERT_EQ(delete_by_keyid(bob->fingerprint.c_str(), 1), GPGME_No_Error);

    prompter.Answer({ANSWER_YES});
    logic.DeleteKeys({bob});
    const auto shown = prompter.Shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].caption, "密钥管理");
    // The second box carries the engine's error text for the failed delete, under the key page
    // caption.
    EXPECT_EQ(shown[1].text, EngineErrorText(GPGME_Invalid_Key));
    // Still known, in its group, with its description, also in the database.
    KeyEntry* kept = store.FindKey(record.key_id);
    ASSERT_EQ(kept, bob);
    EXPECT_EQ(kept->group_id, work->group_id);
    EXPECT_EQ(kept->description, "team lead");
    EXPECT_EQ(KeyRows(record.key_id), 1);
    KeyRecord stored;
    stored.key_id = record.key_id;
    ASSERT_TRUE(run.db.LoadKeyDescription(stored));
    EXPECT_EQ(stored.description, "team lead");
    // The reload followed: the key is gone from the list.
    ASSERT_EQ(rows.rows.size(), 1u);
    // The reload lists only Bob's row, while Bob's entry stays in the store with its engine key
    // cleared to null.
    EXPECT_EQ(kept->engine_key, nullptr);
}

TEST_F(FakeKeyPageLogicTest, DeleteNamesTheKeyByItsWholeFingerprint) {
    FakeEngine fake(k_fake_listing);
    ASSERT_TRUE(logic.InitialLoad());
    ASSERT_EQ(rows.rows.size(), 1u);
    prompter.Answer({ANSWER_YES});
    logic.DeleteKeys({rows.rows[0]});
    bool deleted = false;
    for (const auto& argv : fake.runs()) {
        if (std::find(argv.begin(), argv.end(), "--delete-secret-and-public-key") == argv.end()) continue;
        deleted = true;
        // The engine is given the full 40-digit fingerprint as the last argument, after "--", so
        // it ends the options.
        EXPECT_EQ(argv.back(), k_fake_fpr);
        EXPECT_EQ(argv[argv.size() - 2], "--");
    }
    EXPECT_TRUE(deleted);
}

TEST_F(FakeKeyPageLogicTest, KilledDeleteKeepsTheKeyAndItsRows) {
    // Adds a rule to the script so the delete run dies, while the listing still answers -k.
    FakeEngine fake(std::string(k_fake_listing) + "when-arg --delete-secret-and-public-key\ndie\n");
    ASSERT_TRUE(logic.InitialLoad());
    ASSERT_EQ(rows.rows.size(), 1u);
    KeyEntry* fake_key = rows.rows[0];
    const std::string id = fake_key->key_id;
    prompter.Answer({ANSWER_YES});
    logic.DeleteKeys({fake_key});
    const auto shown = prompter.Shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].caption, "密钥管理");
    // After the killed delete, the entry and its database record both remain, and the reload lists
    // it again.
    EXPECT_EQ(store.FindKey(id), fake_key);
    EXPECT_EQ(KeyRows(id), 1);
    EXPECT_EQ(rows.rows, std::vector<KeyEntry*>{fake_key});  // listed again by the reload
}

TEST_F(KeyPageLogicTest, BusyPageRefusesCommandsAndQuietStepsSayNothing) {
    // The first SetBusy claims the guard and returns true. A second claim fails while the guard is
    // held.
    ASSERT_TRUE(logic.SetBusy());  // another page's operation
    EXPECT_FALSE(logic.SetBusy());
    logic.Refresh();
    EXPECT_EQ(host.restarts, 0);
    ASSERT_EQ(prompter.Shown().size(), 1u);
    EXPECT_EQ(prompter.Shown()[0].text, "密钥管理操作进在进行,不能多任务处理.");
    EXPECT_EQ(prompter.Shown()[0].caption, "提示");
    // A refused ShowGroup shows no second message and does not clear the rows. Only Refresh told
    // the user.
    EXPECT_FALSE(logic.ShowGroup(k_all_groups));
    EXPECT_EQ(prompter.Shown().size(), 1u);
    EXPECT_EQ(rows.clears, 0);

    logic.ClearBusy();
    logic.Refresh();
    EXPECT_EQ(host.restarts, 1);
    EXPECT_EQ(rows.rows.size(), 2u);
    EXPECT_FALSE(logic.IsBusy());
    // Once Refresh finishes, the page mutex is free again, so try_to_lock succeeds.
    std::unique_lock lock(logic.PageMutex(), std::try_to_lock);
    EXPECT_TRUE(lock.owns_lock());
}

TEST_F(KeyPageLogicTest, GenerateKeyAsksModeAndDialogUnderTheGuard) {
    ScriptedKeyGenUi ui;
    ASSERT_TRUE(logic.SetBusy());
    // Under the guard, GenerateKey returns before the mode chooser opens, and shows the same busy
    // hint.
    EXPECT_FALSE(logic.GenerateKey(ui));
    EXPECT_EQ(ui.choosers, 0);
    EXPECT_EQ(prompter.Texts(), std::vector<std::string>{"密钥管理操作进在进行,不能多任务处理."});
    logic.ClearBusy();

    // Both a cancelled choice (-1) and mode 3 end before any dialog opens.
    for (int mode : {-1, 3}) {  // cancelled, the hidden choice
        ui.mode = mode;
        EXPECT_FALSE(logic.GenerateKey(ui));
        EXPECT_TRUE(ui.dialogs.empty());
    }
    ui.mode = k_gen_normal;  // the dialog closed without a key
    // The normal dialog opens once but gives no fingerprint. The list is not cleared, and the
    // guard is released.
    EXPECT_FALSE(logic.GenerateKey(ui));
    EXPECT_EQ(ui.dialogs, std::vector<int>{k_gen_normal});
    EXPECT_EQ(rows.clears, 0);
    EXPECT_FALSE(logic.IsBusy());
}

TEST_F(KeyPageLogicTest, GeneratedKeyIsListedAndSelected) {
    ASSERT_TRUE(logic.InitialLoad());
    ScriptedKeyGenUi ui;
    ui.mode = k_gen_expert;
    std::string fpr;
    // The dialog's generate step runs while the page still holds its guard, and it returns the new
    // fingerprint.
    ui.generate = [&](int) {
        EXPECT_TRUE(logic.IsBusy());  // no other key command meanwhile
        fpr = GenerateOnWorker(SmallKeyRequest("新用户", "xin@example.cn"));
        return fpr;
    };
    ASSERT_TRUE(logic.GenerateKey(ui));
    ASSERT_EQ(fpr.size(), 40u);
    ASSERT_NE(rows.selected, nullptr);
    // After generation, the page reloads, lists the new key as the third row and selects it by
    // fingerprint.
    EXPECT_EQ(rows.selected->fingerprint, fpr);
    EXPECT_EQ(rows.selected->user_id, "新用户 <xin@example.cn>");
    EXPECT_EQ(rows.rows.size(), 3u);
    EXPECT_NE(std::find(rows.rows.begin(), rows.rows.end(), rows.selected), rows.rows.end());
    EXPECT_EQ(KeyRows(rows.selected->key_id), 1);
    EXPECT_FALSE(logic.IsBusy());
}

TEST_F(FakeKeyPageLogicTest, GuardedCommandLeavesAnotherThreadsEngineRunning) {
    // The other thread's run sleeps 1500 ms inside the fake engine before it reports and exits 0.
    // That keeps it running while Refresh happens.
    FakeEngine fake("when-arg --long-batch-step\nsleep 1500\nstatus GOODSIG 0123456789ABCDEF Other\nexit 0\n");
    engine_error other_result = GPGME_General_Error;
    int other_exit = -1;
    std::thread batch([&] {
        EngineRun other;
        other.begin();
        other.words({"--long-batch-step"});
        other_result = other.run();
        other_exit = other.exit_code();
    });
    // Wait until the other thread's engine runs.
    for (int i = 0; i < 500 && process_list_running().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(process_list_running().empty());
    // Refresh takes the page guard and restarts once, yet the other thread's run still ends with
    // no error and exit code 0.
    logic.Refresh();
    EXPECT_EQ(host.restarts, 1);
    batch.join();
    EXPECT_EQ(other_result, GPGME_No_Error);
    EXPECT_EQ(other_exit, 0);
}

TEST_F(KeyPageLogicTest, EncodingChangeIsStoredAndRedrawn) {
    ASSERT_TRUE(logic.InitialLoad());
    KeyEntry* alice = Row("Alice");
    logic.SetEncoding({alice}, 3);
    EXPECT_EQ(alice->encoding, 3);
    EXPECT_EQ(rows.updated, std::vector<KeyEntry*>{alice});
    rows.updated.clear();
    // Setting the encoding the entry already has triggers no row update.
    logic.SetEncoding({alice}, 3);
    EXPECT_TRUE(rows.updated.empty());

    // The next rebuild reads it back.
    alice->encoding = 2;
    logic.Refresh();
    EXPECT_EQ(Row("Alice")->encoding, 3);
    EXPECT_EQ(Row("Bob")->encoding, 2);
}

TEST(KeyPageTexts, SelectionCountsKeysPairsAndSkipsUnlinkedEntries) {
    engine_key* key = nullptr;
    ASSERT_EQ(key_new(&key), GPGME_No_Error);
    KeyEntry pair, pub, unlinked;
    pair.engine_key = pub.engine_key = key;
    pair.type_text = "公钥/私钥对";
    pub.type_text = "公钥";
    unlinked.type_text = "公钥/私钥对";
    const struct {
        std::vector<KeyEntry*> rows;
        const char* text;
    } cases[] = {
        {{}, "共选中0密钥,公钥0个,私钥0个"},
        {{&pair, &pub, &unlinked, nullptr}, "共选中2密钥,公钥1个,私钥1个"},
        {{&pub}, "共选中1密钥,公钥1个,私钥0个"},
    };
    for (const auto& c : cases) EXPECT_EQ(KeyPageLogic::SelectionCountText(c.rows), c.text);
    std::vector<KeyEntry*> keys, pair_keys;
    // SelectedKeys keeps every given entry in order and copies only the pairs into pair_keys.
    KeyPageLogic::SelectedKeys({&pub, &pair}, keys, pair_keys);
    EXPECT_EQ(keys, (std::vector<KeyEntry*>{&pub, &pair}));
    EXPECT_EQ(pair_keys, std::vector<KeyEntry*>{&pair});
    key_release(key);
}

TEST_F(KeyPageLogicTest, QuitOnlyAfterYes) {
    // With no answer queued the question counts as No, so AskQuit returns false and does not quit.
    EXPECT_FALSE(logic.AskQuit());
    prompter.Answer({ANSWER_YES});
    EXPECT_TRUE(logic.AskQuit());
    EXPECT_EQ(host.quits, 1);
    EXPECT_EQ(prompter.Texts(), (std::vector<std::string>{"是否退出程序?", "是否退出程序?"}));
}

// While another run holds the keyrings this one may not seal them: the
// list is still built, and the user is told.
TEST(KeyPageLogicSeal, RefusedSealIsToldAndTheListStillBuilt) {
    TestAppDir app;
    // Releases this run's own vault lock, so the separately opened descriptor below can take an
    // exclusive flock, as another run would.
    ReleaseVaultLock();
    const int other_run = open((app.encrypt_dir() + "/vault.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(other_run, 0);
    ASSERT_EQ(flock(other_run, LOCK_EX | LOCK_NB), 0);
    CKeyStoreDb db;
    db.OpenStore(app.file("Tessfold.dat"), "k");
    ASSERT_TRUE(db.CreateSchema());
    CKeyStore store(db, 2);
    ASSERT_TRUE(store.Load());
    KeyCaches caches;
    ScriptedPrompter prompter;
    keystest::RecordingHost host;
    keystest::RecordingRows rows;
    KeyPageLogic logic(store, caches, prompter, host, rows);
    // The load still succeeds with both keys listed, but one warning box tells the user the
    // keyrings were not sealed.
    EXPECT_TRUE(logic.InitialLoad());
    EXPECT_EQ(rows.rows.size(), 2u);
    ASSERT_EQ(prompter.Shown().size(), 1u);
    EXPECT_EQ(prompter.Shown()[0].caption, "密钥管理");
    EXPECT_EQ(prompter.Shown()[0].flags & 0xf0, BOX_ICON_WARNING);
    // None of the vault files may have been written while the other descriptor held the lock.
    for (const char* v : keystest::k_vaults) EXPECT_FALSE(file_exists(app.encrypt_dir() + "/" + v)) << v;
    close(other_run);
}
