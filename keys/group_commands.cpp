#include "group_commands.h"

#include "key_page_logic.h"
#include "key_store.h"
#include "key_store_db.h"
#include "messages.h"
#include "prompter.h"
#include "ui_text.h"

namespace {

// The ideographic space counts as white space: Chinese input methods type it.
constexpr std::string_view k_ideographic_space = "\u3000";

// The bytes of the white space character the text starts (or ends) with;
// 0 when there is none.
size_t SpaceAt(std::string_view s, bool at_end) {
    if (s.empty()) return 0;
    if (std::string_view(" \t\r\n\v\f").find(at_end ? s.back() : s.front()) != std::string_view::npos) return 1;
    const bool ideographic = at_end ? s.ends_with(k_ideographic_space) : s.starts_with(k_ideographic_space);
    return ideographic ? k_ideographic_space.size() : 0;
}

bool HasLineBreak(std::string_view s) {
    for (std::string_view mark : {"\r", "\n", "\u0085", "\u2028", "\u2029"})
        if (s.find(mark) != std::string_view::npos) return true;
    return false;
}

std::string LineBreakText() { return GetUiText("GroupDlgMsg", "LineBreak", "输入内容不能包含换行符!"); }

}  // namespace

std::string TrimmedText(std::string_view text) {
    while (const size_t n = SpaceAt(text, false)) text.remove_prefix(n);
    while (const size_t n = SpaceAt(text, true)) text.remove_suffix(n);
    return std::string(text);
}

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
    if (holder && holder != group) return false;
    if (store_.RenameGroupEntry(group, *name)) return true;
    TellDatabaseFailed();
    return false;
}

bool GroupCommands::DeleteGroup(GroupEntry* group) {
    KeyPageLogic::Guard guard(page_, KeyPageLogic::Guard::QUIET);
    if (!guard || !group) return false;
    if (group->group_id == k_default_group_id) {
        Tell(GetUiText("KeysMagPageMsg", "DefaultGroup", "系统缺省联系人组不能删除!"));
        return false;
    }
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
