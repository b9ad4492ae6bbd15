/*
 * Checks typed group names and descriptions, and runs the group and description commands against
 * the key store, asking through GroupUi. A cancel or a clash ends a command quietly with false or
 * nullptr; only a failed store call shows the database message.
 */
#include "group_commands.h"

#include "key_page_logic.h"
#include "key_store.h"
#include "key_store_db.h"
#include "messages.h"
#include "prompter.h"
#include "ui_text.h"

namespace {

std::string LineBreakText() { return GetUiText("GroupDlgMsg", "LineBreak", "输入内容不能包含换行符!"); }

}  // namespace

// Line breaks are checked on the text as typed, the byte limit on the trimmed text, so surrounding
// blanks never count toward it; a name of exactly the limit passes.
std::optional<std::string> GroupNameProblem(std::string_view typed) {
    if (HasLineBreak(typed)) return LineBreakText();
    const std::string name = TrimmedText(typed);
    if (name.empty()) return GetUiText("GroupDlgMsg", "Empty", "组名称不能为空!");
    if (name.size() > k_group_name_limit) return GetUiText("GroupDlgMsg", "TooLong", "组名称不能超过59字节!");
    return std::nullopt;
}

std::optional<std::string> DescriptionProblem(std::string_view typed) {
    if (HasLineBreak(typed)) return LineBreakText();
    if (TrimmedText(typed).size() > k_text_limit)
        return GetUiText("KeySpecDlgMsg", "TooLong", "密钥描述长度不能超过127字节.");
    return std::nullopt;
}

GroupCommands::GroupCommands(CKeyStore& store, Prompter& prompter, KeyPageLogic& page, GroupUi& ui)
    : store_(store), prompter_(prompter), page_(page), ui_(ui) {}

GroupEntry* GroupCommands::AddGroup() {
    const std::optional<std::string> name = ui_.AskNewGroupName();
    // A name already found gives nullptr with no message.
    if (!name || store_.FindGroupEntry(*name)) return nullptr;
    GroupEntry* added = store_.CreateGroupEntry(*name);
    if (!added) TellDatabaseFailed();
    return added;
}

bool GroupCommands::RenameGroup(GroupEntry* group) {
    if (!group) return false;
    const std::optional<std::string> name = ui_.AskGroupRename(group->name);
    if (!name) return false;
    const GroupEntry* holder = store_.FindGroupEntry(*name);
    // Renaming to a name the same group already has still goes to the store.
    if (holder && holder != group) return false;
    if (store_.RenameGroupEntry(group, *name)) return true;
    TellDatabaseFailed();
    return false;
}

bool GroupCommands::DeleteGroup(GroupEntry* group) {
    // A busy page ends the command before any check, with no message.
    KeyPageLogic::Guard guard(page_, KeyPageLogic::Guard::QUIET);
    if (!guard || !group) return false;
    if (group->group_id == k_default_group_id) {
        Tell(GetUiText("KeysMagPageMsg", "DefaultGroup", "系统缺省联系人组不能删除!"));
        return false;
    }
    // The default group is refused first, then any group that still holds keys.
    if (store_.CountKeysInGroup(group->group_id) > 0) {
        Tell(GetUiText("KeysMagPageMsg", "GroupHasKeys", "该组有联系人,不能删除!"));
        return false;
    }
    if (store_.RemoveGroupEntry(group)) return true;
    TellDatabaseFailed();
    return false;
}

bool GroupCommands::EditDescription(KeyEntry* key) {
    if (!key) return false;
    const std::optional<std::string> text = ui_.AskDescription(key->description);
    if (!text) return false;
    if (store_.SetDescription(key, *text)) return true;
    TellDatabaseFailed();
    return false;
}

void GroupCommands::Tell(const std::string& text) { ShowMessage(prompter_, text, HintCaption(), BOX_OK | BOX_ICON_INFO); }

void GroupCommands::TellDatabaseFailed() {
    ShowMessage(prompter_, GetUiText("KeysMagPageMsg", "DbFailed", "数据库操作失败,修改未保存!"), HintCaption(),
                BOX_OK | BOX_ICON_ERROR);
}
