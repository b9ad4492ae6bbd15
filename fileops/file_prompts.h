// Questions asked before an output file is written.
#pragma once

#include <sys/types.h>

#include <initializer_list>
#include <functional>
#include <optional>
#include <string>

#include "prompter.h"

// The caption of these questions, "文件管理".
std::string FileCaption();

// True when path may be written: nothing is there, or the user agreed to
// replace what is (any kind of file, readable or not).
bool ConfirmOverwrite(Prompter& prompter, const std::string& path);
// path when ConfirmOverwrite allows it, otherwise the name another asks
// for; nothing when it gave none.
std::optional<std::string> ReplaceOrRename(Prompter& prompter, const std::string& path,
                                           const std::function<std::optional<std::string>()>& another);

// A save dialog asked about the name as typed: when an extension was
// appended to it, a file of the final name is asked about again. True when
// final may be written.
bool ConfirmFinalName(Prompter& prompter, const std::string& chosen, const std::string& final_name);

// chosen with extension appended unless it already ends, in any letter
// case, in one of known.
std::string WithExtension(const std::string& chosen, const std::string& extension,
                          std::initializer_list<const char*> known);

// A regular file without its owner's write bit gets it back: at once when
// silently, otherwise after the user agrees. The permission bits it had,
// for a write that then fails to put back; nullopt when nothing changed.
std::optional<mode_t> ClearReadOnly(Prompter& prompter, const std::string& path, bool silently);

// The extension of an engine output: ".asc" armored or for type 2 (clear
// signature), ".sig" for type 1 (detached signature), otherwise ".gpg".
std::string OutputExtension(bool armor, int type);
