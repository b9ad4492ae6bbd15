/*
 * Asks the user about the output files of the file operations: whether to replace an existing
 * file, which extension to add, and whether to lift a read-only mode. Each question goes through
 * the given Prompter, with texts from the PgpFMsg section under the file-management caption.
 */
#include "file_prompts.h"

#include <strings.h>
#include <sys/stat.h>

#include "messages.h"
#include "ui_text.h"

std::string FileCaption() { return GetUiText("Caption", "FileManage", "文件管理"); }

bool ConfirmOverwrite(Prompter& prompter, const std::string& path) {
    // Existence, not readability: a file we may not read is still replaced.
    struct stat st;
    // lstat treats a dangling symbolic link as an existing file too.
    if (lstat(path.c_str(), &st) != 0) return true;
    const std::string format = GetUiText("PgpFMsg", "3", "\"%s\"已存在.\n要替换存在的文件吗?");
    // Any answer other than No means replace.
    return ShowFormattedMessage(prompter, FileCaption().c_str(), BOX_YES_NO, format.c_str(), path.c_str()) !=
           ANSWER_NO;
}

bool ConfirmFinalName(Prompter& prompter, const std::string& chosen, const std::string& final_name) {
    // No second question when the name was not changed after the user chose it.
    return final_name == chosen || ConfirmOverwrite(prompter, final_name);
}

std::string WithExtension(const std::string& chosen, const std::string& extension,
                          std::initializer_list<const char*> known) {
    for (const char* ending : known) {
        const size_t length = std::char_traits<char>::length(ending);
        // The ending is compared without regard to case: with ".gpg" among the known endings,
        // "a.GPG" stays as it is, while "a.txt" becomes "a.txt" plus extension.
        if (chosen.size() >= length && strcasecmp(chosen.c_str() + chosen.size() - length, ending) == 0)
            return chosen;
    }
    return chosen + extension;
}

std::optional<std::string> ReplaceOrRename(Prompter& prompter, const std::string& path,
                                           const std::function<std::optional<std::string>()>& another) {
    if (ConfirmOverwrite(prompter, path)) return path;
    return another();
}

std::optional<mode_t> ClearReadOnly(Prompter& prompter, const std::string& path, bool silently) {
    struct stat st;
    // Nothing happens for a missing file, a file that is not regular, or a file the owner can
    // already write.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR)) return std::nullopt;
    if (!silently) {
        const std::string format = GetUiText("PgpFMsg", "4", "\"%s\"有只读属性.\n要设置为正常属性吗?");
        if (ShowFormattedMessage(prompter, FileCaption().c_str(), BOX_YES_NO, format.c_str(), path.c_str()) !=
            ANSWER_YES)
            return std::nullopt;
    }
    if (chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0) return std::nullopt;
    // The permission bits from before the change.
    return st.st_mode & 07777;
}

std::string OutputExtension(bool armor, int type) {
    // Type 2 always gets ".asc", as does any armored output; without armor, type 1 gets ".sig" and
    // every other type ".gpg".
    if (armor || type == 2) return ".asc";
    return type == 1 ? ".sig" : ".gpg";
}
