// The contact group commands of the group tree (add, rename, delete) and the
// key description command of a key row, without widgets. The dialogs ask
// the checks below, so a refused text keeps them open with its message.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "typed_text.h"

class CKeyStore;
class KeyPageLogic;
class Prompter;
struct GroupEntry;
struct KeyEntry;

// Why the group name as typed is refused, or nullopt.
std::optional<std::string> GroupNameProblem(std::string_view typed);
// Why the description as typed is refused, or nullopt.
std::optional<std::string> DescriptionProblem(std::string_view typed);

// The dialogs. Each gives the trimmed text of an accepted "确定", nullopt
// for "返回".
class GroupUi {
public:
    virtual ~GroupUi() = default;
    virtual std::optional<std::string> AskNewGroupName() = 0;
    virtual std::optional<std::string> AskGroupRename(const std::string& old_name) = 0;
    virtual std::optional<std::string> AskDescription(const std::string& current) = 0;
};

class GroupCommands {
public:
    GroupCommands(CKeyStore& store, Prompter& prompter, KeyPageLogic& page, GroupUi& ui);

    // 32809: the new group; nullptr when nothing was added (cancelled, the
    // name taken in any letter case, the database refused).
    GroupEntry* AddGroup();
    // 32810: true when the group has the new name. A name another group
    // has already changes nothing.
    bool RenameGroup(GroupEntry* group);
    // 32811: true when the group and its entry are gone. Quietly nothing
    // while the page is busy.
    bool DeleteGroup(GroupEntry* group);
    // 1116 on a key row: true when the key has the new description.
    bool EditDescription(KeyEntry* key);

private:
    void Tell(const std::string& text);
    void TellDatabaseFailed();

    CKeyStore& store_;
    Prompter& prompter_;
    KeyPageLogic& page_;
    GroupUi& ui_;
};
