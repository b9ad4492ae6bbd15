// Contact group and description commands over a real settings database,
// with scripted dialogs and boxes.
#include <gtest/gtest.h>

#include <deque>
#include <optional>

#include "group_commands.h"
#include "key_cache_build.h"
#include "key_fixture.h"
#include "key_page_logic.h"
#include "key_store.h"
#include "key_store_db.h"
#include "scripted_prompter.h"
#include "test_support.h"

using testsupport::TempDir;

namespace {

// The limit cases are measured in UTF-8 bytes. Each CJK character used here is 3 bytes, so 19
// repeats are 57 bytes and 20 are 60.
std::string Repeat(const std::string& piece, int times) {
    std::string s;
    for (int i = 0; i < times; ++i) s += piece;
    return s;
}

// Each dialog answers with the next text given (nullopt: "返回").
class ScriptedGroupUi : public GroupUi {
public:
    std::optional<std::string> AskNewGroupName() override { return Next("add"); }
    std::optional<std::string> AskGroupRename(const std::string& old_name) override { return Next("rename " + old_name); }
    std::optional<std::string> AskDescription(const std::string& current) override { return Next("describe " + current); }
    std::deque<std::optional<std::string>> answers;
    std::vector<std::string> asked;

private:
    // Logs what was asked, then pops the next queued answer. An empty queue answers nullopt, as if
    // "返回" had been pressed.
    std::optional<std::string> Next(const std::string& what) {
        asked.push_back(what);
        if (answers.empty()) return std::nullopt;
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

// A group as the store and the database have it.
struct GroupState {
    int id;
    std::string name;
    // Vectors of states compare element by element, so the store's group order counts too.
    bool operator==(const GroupState&) const = default;
};

class GroupCommandsTest : public ::testing::Test {
protected:
    // Every test starts from a new database with its schema, a loaded store, and one key in the
    // default group. The flush must report 0.
    void SetUp() override {
        Open();
        ASSERT_TRUE(db.CreateSchema());
        ASSERT_TRUE(store.Load());
        key = store.FindOrAddKey("Alice", "00112233AABBCCDD", k_default_group_id);
        ASSERT_EQ(db.FlushBatch(), 0);
    }
    void Open() {
        db.OpenStore(dir.file("Tessfold.dat"), "k");
        ASSERT_TRUE(db.IsOpen());
    }
    // Queues the name as the dialog's answer. AddGroup gives the new entry, or nullptr when
    // nothing was added.
    GroupEntry* Add(const std::string& name) {
        ui.answers.push_back(name);
        return commands.AddGroup();
    }
    static std::vector<GroupState> StateOf(CKeyStore& s) {
        std::vector<GroupState> state;
        for (const GroupEntry* g : s.Groups()) state.push_back({g->group_id, g->name});
        return state;
    }
    // What a store over the database, opened again, reads.
    std::vector<GroupState> Reopened() {
        // The second store loads only from the database just reopened, so it shows what was
        // persisted, not what the first store holds in memory.
        db.CloseStore();
        Open();
        CKeyStore again(db, 2);
        EXPECT_TRUE(again.Load());
        return StateOf(again);
    }

    TempDir dir;
    CKeyStoreDb db;
    // Declaration order builds db before the store, and the store, caches and prompter before the
    // page and commands that take them.
    CKeyStore store{db, 2};
    KeyCaches caches;
    ScriptedPrompter prompter;
    keystest::RecordingHost host;
    keystest::RecordingRows rows;
    KeyPageLogic page{store, caches, prompter, host, rows};
    ScriptedGroupUi ui;
    GroupCommands commands{store, prompter, page, ui};
    KeyEntry* key = nullptr;
};

}  // namespace

TEST(GroupTexts, NamesAndDescriptionsAreCheckedAsTheDialogsGetThem) {
    const std::string name_empty = "组名称不能为空!", name_long = "组名称不能超过59字节!",
                      described_long = "密钥描述长度不能超过127字节.", line_break = "输入内容不能包含换行符!";
    const struct {
        std::string typed;
        std::optional<std::string> as_name, as_description;
        std::string trimmed;
    } cases[] = {
        {"Work", {}, {}, "Work"},
        {" \t\u3000O'Brien \"引号\"\u3000 ", {}, {}, "O'Brien \"引号\""},
        {"", name_empty, {}, ""},
        {" \u3000\t", name_empty, {}, ""},
        {"a\nb", line_break, line_break, "a\nb"},
        {"a\rb", line_break, line_break, "a\rb"},
        {"a\u2028b", line_break, line_break, "a\u2028b"},
        {"\n", line_break, line_break, ""},
        {std::string(59, 'g'), {}, {}, std::string(59, 'g')},
        {std::string(60, 'g'), name_long, {}, std::string(60, 'g')},
        {" " + std::string(59, 'g') + " ", {}, {}, std::string(59, 'g')},  // measured after trimming
        {Repeat("联", 19), {}, {}, Repeat("联", 19)},                       // 57 bytes
        {Repeat("联", 20), name_long, {}, Repeat("联", 20)},                // 60 bytes
        {Repeat("说", 42), name_long, {}, Repeat("说", 42)},                // 126 bytes
        {std::string(127, 'd'), name_long, {}, std::string(127, 'd')},
        {std::string(128, 'd'), name_long, described_long, std::string(128, 'd')},
        {Repeat("说", 43), name_long, described_long, Repeat("说", 43)},  // 129 bytes
    };
    // Names allow up to 59 bytes after trimming and descriptions up to 127. Line breaks, U+2028
    // included, fail both, and that message wins over the empty one for "\n". Full-width space
    // U+3000 is trimmed like ASCII whitespace.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(GroupNameProblem(c.typed), c.as_name);
        EXPECT_EQ(DescriptionProblem(c.typed), c.as_description);
        EXPECT_EQ(TrimmedText(c.typed), c.trimmed);
    }
}

TEST_F(GroupCommandsTest, AddRenameAndDeleteReachTheDatabase) {
    const std::string quoted = "O'Brien \"引号\" 朋友";
    GroupEntry* friends = Add(quoted);
    ASSERT_NE(friends, nullptr);
    const int friends_id = friends->group_id;
    // A new group's id lies above the default group's.
    EXPECT_GT(friends_id, k_default_group_id);
    EXPECT_EQ(store.FindGroupEntry(quoted), friends);

    // A name there is already, in any letter case, adds nothing and says nothing.
    EXPECT_EQ(Add("o'BRIEN \"引号\" 朋友"), nullptr);
    // "我的联系人" is the default group's name, so it counts as existing too.
    EXPECT_EQ(Add("我的联系人"), nullptr);
    // 19 CJK characters are 57 bytes, inside the 59-byte limit.
    EXPECT_NE(Add(Repeat("联", 19)), nullptr);
    ui.answers.push_back(std::nullopt);
    EXPECT_EQ(commands.AddGroup(), nullptr);  // "返回"
    // Three groups: the default one, the quoted one and the 19-character one.
    EXPECT_EQ(store.Groups().size(), 3u);
    EXPECT_TRUE(prompter.Texts().empty());

    // Renaming keeps the keys: they refer to the id.
    store.MoveKey(key, friends_id);
    // The key now sits in friends. The rename changes only the name, so the count by id stays 1.
    ui.answers.push_back("Work 'x'");
    ASSERT_TRUE(commands.RenameGroup(friends));
    EXPECT_EQ(ui.asked.back(), "rename " + quoted);
    EXPECT_EQ(friends->name, "Work 'x'");
    EXPECT_EQ(store.CountKeysInGroup(friends_id), 1);
    // Another group's name changes nothing; the group's own in other letters does.
    ui.answers.push_back("我的联系人");
    // The default group's name is taken, so this rename is refused, and with no message, as the
    // two texts checked below show.
    EXPECT_FALSE(commands.RenameGroup(friends));
    ui.answers.push_back("WORK 'x'");
    // The group's own name in other letters is accepted and stored in its new case.
    EXPECT_TRUE(commands.RenameGroup(friends));

    // The default group and a group with keys stay.
    EXPECT_FALSE(commands.DeleteGroup(store.GroupEntryById(k_default_group_id)));
    EXPECT_FALSE(commands.DeleteGroup(friends));
    // Only the two delete refusals produce messages, in this order.
    EXPECT_EQ(prompter.Texts(), (std::vector<std::string>{"系统缺省联系人组不能删除!", "该组有联系人,不能删除!"}));
    EXPECT_EQ(prompter.Shown().back().caption, "提示");
    // Moving the key back empties the renamed group, but it is not deleted here.
    store.MoveKey(key, k_default_group_id);
    GroupEntry* chinese = store.FindGroupEntry(Repeat("联", 19));
    const int chinese_id = chinese->group_id;
    EXPECT_TRUE(commands.DeleteGroup(chinese));
    EXPECT_EQ(store.GroupEntryById(chinese_id), nullptr);

    const std::vector<GroupState> expected{{k_default_group_id, "我的联系人"}, {friends_id, "WORK 'x'"}};
    EXPECT_EQ(StateOf(store), expected);
    EXPECT_EQ(Reopened(), expected);
    EXPECT_EQ(prompter.Texts().size(), 2u);
}

TEST_F(GroupCommandsTest, NamesOverTheLimitAreRefusedNotCut) {
    const std::string long_name = Repeat("联", 20);
    // The store itself refuses names over 59 bytes and descriptions over 127 bytes, and keeps the
    // old values rather than cutting the new ones.
    EXPECT_EQ(store.CreateGroupEntry(long_name), nullptr);
    GroupEntry* group = store.CreateGroupEntry(Repeat("联", 19));
    ASSERT_NE(group, nullptr);
    EXPECT_FALSE(store.RenameGroupEntry(group, long_name));
    EXPECT_EQ(group->name, Repeat("联", 19));
    EXPECT_FALSE(store.SetDescription(key, std::string(128, 'd')));
    EXPECT_TRUE(key->description.empty());
    EXPECT_EQ(Reopened(), (std::vector<GroupState>{{k_default_group_id, "我的联系人"}, {group->group_id, Repeat("联", 19)}}));
}

TEST_F(GroupCommandsTest, DeleteDoesNothingWhileThePageIsBusy) {
    GroupEntry* empty = Add("Empty");
    ASSERT_NE(empty, nullptr);
    // While the page is busy, DeleteGroup returns false for any group without a message, even the
    // default group, which otherwise gets one.
    ASSERT_TRUE(page.SetBusy());
    EXPECT_FALSE(commands.DeleteGroup(empty));
    EXPECT_FALSE(commands.DeleteGroup(store.GroupEntryById(k_default_group_id)));
    EXPECT_TRUE(prompter.Texts().empty());
    EXPECT_EQ(store.Groups().size(), 2u);
    page.ClearBusy();
    // After ClearBusy the same delete succeeds, and the page is not left busy.
    EXPECT_TRUE(commands.DeleteGroup(empty));
    EXPECT_FALSE(page.IsBusy());
}

TEST_F(GroupCommandsTest, DescriptionsAreStoredInsertedThenUpdated) {
    const std::string longest = Repeat("说", 42);  // 126 bytes
    // Answers in turn: 126 bytes, just under the limit; a text with both kinds of quote; then
    // nullopt for "返回".
    ui.answers = {longest, std::string("it's \"mine\""), std::nullopt};
    ASSERT_TRUE(commands.EditDescription(key));
    EXPECT_EQ(key->description, longest);
    ASSERT_TRUE(commands.EditDescription(key));
    // The second prompt is opened with the current description.
    EXPECT_EQ(ui.asked[1], "describe " + longest);
    EXPECT_FALSE(commands.EditDescription(key));  // "返回"
    EXPECT_EQ(key->description, "it's \"mine\"");

    CKeyStore again(db, 2);
    ASSERT_TRUE(again.Load());
    EXPECT_EQ(again.FindKey(key->key_id)->description, "it's \"mine\"");
    // Two saves for one key leave one row: the first inserts it, the second updates it.
    EXPECT_EQ(db.Database().ExecScalar({"select count(*) from KeySpecTable;", {}}), 1);
    EXPECT_TRUE(prompter.Texts().empty());
}

// A database that refuses the change: the message, and the store as it was.
TEST_F(GroupCommandsTest, DatabaseFailuresAreToldAndChangeNothing) {
    ASSERT_TRUE(store.SetDescription(key, "before"));
    GroupEntry* empty = Add("Empty");
    ASSERT_NE(empty, nullptr);
    const std::vector<GroupState> before = StateOf(store);
    const struct {
        const char* how;
        std::function<void()> fail;
    } failures[] = {
        {"read-only", [&] { db.Database().ExecDML({"PRAGMA query_only = ON;", {}}); }},
        {"closed", [&] { db.CloseStore(); }},
    };
    // query_only makes writes fail while reads still work. Closing makes every call fail.
    for (const auto& f : failures) {
        SCOPED_TRACE(f.how);
        f.fail();
        const struct {
            const char* what;
            std::function<bool()> run;
        } commands_run[] = {
            {"add", [&] { return Add("New") != nullptr; }},
            {"rename", [&] {
                 ui.answers.push_back("Renamed");
                 return commands.RenameGroup(empty);
             }},
            {"delete", [&] { return commands.DeleteGroup(empty); }},
            {"describe", [&] {
                 ui.answers.push_back("after");
                 return commands.EditDescription(key);
             }},
        };
        for (const auto& c : commands_run) {
            SCOPED_TRACE(c.what);
            const size_t shown = prompter.Texts().size();
            // Each command must fail, add exactly one message with the caption "提示", and leave
            // groups and the description unchanged in memory.
            EXPECT_FALSE(c.run());
            ASSERT_EQ(prompter.Texts().size(), shown + 1);
            EXPECT_EQ(prompter.Texts().back(), "数据库操作失败,修改未保存!");
            EXPECT_EQ(prompter.Shown().back().caption, "提示");
            EXPECT_EQ(StateOf(store), before);
            EXPECT_EQ(key->description, "before");
        }
        // The database is closed again before reopening. Reopened then shows the stored state also
        // stayed as it was.
        db.CloseStore();
        EXPECT_EQ(Reopened(), before);
    }
}
