/*
 * Carries out a pane's file commands without any widget of its own: dialogs come from the
 * PaneFileUi and messages from the Prompter. Opening reads the file under the size limit, then
 * calls Load before SetCurrentFile. Saving with no current file goes through SaveAs, which derives
 * the final name, confirms it, and makes the file current only after Write succeeds. Read and
 * write failures are reported through Tell and return false.
 */
#include "pane_files.h"

#include "app_paths.h"
#include "atomic_output.h"
#include "data.h"
#include "file_prompts.h"
#include "messages.h"
#include "support.h"
#include "ui_text.h"

namespace {

constexpr const char* k_section = "MyRichEditMsg";

enum read_outcome { READ_OK, READ_REFUSED, READ_FAILED };

// The bytes of a regular file within the limit. Nothing but a regular file
// is read: a pipe would block the window, a folder has no text.
read_outcome ReadLimited(const std::string& path, std::string& bytes) {
    const engine_error err = read_regular_file(path.c_str(), k_pane_file_limit - 1, bytes);
    // A general error and an empty file both give the message about an empty or too large file;
    // any other error gives the open failure naming the path.
    if (err == GPGME_General_Error || (!err && bytes.empty())) return READ_REFUSED;
    return err ? READ_FAILED : READ_OK;
}

}  // namespace

std::string PaneFileFilters() {
    return GetUiText("MyRichEditTMsg", "Filter",
                     "数据文件(*.txt)|*.txt|数据文件(*.asc)|*.asc|数据文件(*.sig)|*.sig|数据文件(*.pgp)|*.pgp|"
                     "数据文件(*.gpg)|*.gpg|所有文件(*.*)|*.*||");
}

std::string PaneSaveTarget(const std::string& chosen, int filter) {
    static const char* const extensions[] = {".txt", ".asc", ".sig", ".pgp", ".gpg"};
    // Filter 6 (all files) or any unknown number keeps the chosen name; otherwise
    // extensions[filter - 1] is used, so filter 2 turns notes into notes.asc.
    if (filter < PANE_FILTER_TXT || filter > PANE_FILTER_GPG) return chosen;
    return WithExtension(chosen, extensions[filter - 1], {".txt", ".asc", ".sig", ".pgp", ".gpg"});
}

PaneFileCommands::PaneFileCommands(Prompter& prompter, PaneFileUi& ui) : prompter_(prompter), ui_(&ui) {}

bool PaneFileCommands::Open(PaneDocument& pane) {
    const std::optional<std::string> path = ui_->AskOpenPath(app_folder() + "Plugins/");
    return path && OpenPath(pane, *path);
}

bool PaneFileCommands::OpenPath(PaneDocument& pane, const std::string& path) {
    std::string bytes;
    const read_outcome outcome = ReadLimited(path, bytes);
    if (outcome != READ_OK) {
        // The pane's text is left as it was, but with no current file a later Save asks for a name
        // instead of writing to the file that failed.
        pane.SetCurrentFile({});
        if (outcome == READ_REFUSED)
            Tell(GetUiText(k_section, "1", "文件操作失败,无内容或大于10M,文件过大请用文件加解密方式操作"));
        else
            Tell(FormatText(GetUiText(k_section, "OpenFailed", "打开文件\"%s\"失败.").c_str(), path.c_str()));
        return false;
    }
    pane.Load(bytes);
    pane.SetCurrentFile(path);
    return true;
}

bool PaneFileCommands::Save(PaneDocument& pane) {
    const std::string path = pane.CurrentFile();
    if (path.empty()) return SaveAs(pane);
    return Write(pane, path);
}

bool PaneFileCommands::SaveAs(PaneDocument& pane) {
    const std::optional<PaneSaveChoice> choice = ui_->AskSavePath();
    if (!choice || choice->path.empty()) return false;
    const std::string path = PaneSaveTarget(choice->path, choice->filter);
    if (!ConfirmFinalName(prompter_, choice->path, path)) return false;
    if (!Write(pane, path)) return false;
    pane.SetCurrentFile(path);
    return true;
}

bool PaneFileCommands::Write(const PaneDocument& pane, const std::string& path) {
    // Any answer but yes stops before any file is created.
    if (pane.Lossy() &&
        ShowMessage(prompter_,
                    GetUiText(k_section, "Lossy",
                              "此文本的原编码不是UTF-8,编辑后其中无法显示的字符已丢失.\n保存将以UTF-8写入,"
                              "这些字符无法恢复.\n仍要保存吗?"),
                    HintCaption(), BOX_YES_NO | BOX_ICON_WARNING) != ANSWER_YES)
        return false;
    const std::string bytes = pane.Bytes();
    // The text may be a decrypted message: an unfinished copy is overwritten.
    AtomicOutput out(path, DESTROY_OVERWRITE);
    // Create, Write and Commit stop at the first failure.
    if (out.Create() && out.Write(bytes.data(), bytes.size()) && out.Commit()) return true;
    Tell(FormatText(GetUiText(k_section, "SaveFailed", "保存文件\"%s\"失败,原文件未改动.").c_str(), path.c_str()));
    return false;
}

void PaneFileCommands::Tell(const std::string& text) {
    ShowMessage(prompter_, text, HintCaption(), BOX_OK | BOX_ICON_WARNING);
}
