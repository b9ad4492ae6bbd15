// The file commands of a text pane without widgets: open (also by a drop),
// save and save as. A pane's text is bytes: what a file held is what the
// pane gives back until it is edited.
#pragma once

#include <optional>
#include <string>

class Prompter;

// Files of this size or larger are refused; so are empty ones.
inline constexpr long long k_pane_file_limit = 10485760;

// The file dialogs' filters, numbered from 1 as the dialogs answer.
enum pane_filter : int {
    PANE_FILTER_TXT = 1,
    PANE_FILTER_ASC = 2,
    PANE_FILTER_SIG = 3,
    PANE_FILTER_PGP = 4,
    PANE_FILTER_GPG = 5,
    PANE_FILTER_ALL = 6,
};

// "数据文件(*.txt)|*.txt|...|所有文件(*.*)|*.*||".
std::string PaneFileFilters();

// The path written for the name chosen in the save dialog with filter: the
// filter's extension appended (filters 1 to 5) unless the name already ends
// in one of the five.
std::string PaneSaveTarget(const std::string& chosen, int filter);

// One pane as its file commands see it.
class PaneDocument {
public:
    virtual ~PaneDocument() = default;
    virtual std::string Bytes() const = 0;
    // Replaces the whole text.
    virtual void Load(const std::string& bytes) = 0;
    virtual std::string CurrentFile() const = 0;
    virtual void SetCurrentFile(const std::string& path) = 0;
    // Bytes were loaded that are not UTF-8 and the text was edited since:
    // what Bytes() gives has lost the characters it could not show.
    virtual bool Lossy() const = 0;
};

struct PaneSaveChoice {
    std::string path;
    int filter = PANE_FILTER_ALL;
};

// The file dialogs of the panes.
class PaneFileUi {
public:
    virtual ~PaneFileUi() = default;
    // The open dialog (existing files only) in folder: the chosen path.
    virtual std::optional<std::string> AskOpenPath(const std::string& folder) = 0;
    // The save dialog, which asks itself before replacing the chosen name.
    virtual std::optional<PaneSaveChoice> AskSavePath() = 0;
};

class PaneFileCommands {
public:
    // Both must outlive the commands.
    PaneFileCommands(Prompter& prompter, PaneFileUi& ui);
    // Other dialogs from now on (tests); ui must outlive the commands.
    void SetUi(PaneFileUi& ui) { ui_ = &ui; }

    // The open dialog, starting in the application folder's Plugins/, then
    // OpenPath. False when nothing was opened.
    bool Open(PaneDocument& pane);
    // Refuses (and forgets the current file) a file that is empty, too
    // large or not a readable regular file; otherwise the pane gets its
    // bytes and it becomes the current file.
    bool OpenPath(PaneDocument& pane, const std::string& path);
    // Without a current file, SaveAs; else the file's content is replaced.
    bool Save(PaneDocument& pane);
    // The save dialog, the filter's extension, the question about a final
    // name that differs from the one chosen; the file becomes current.
    bool SaveAs(PaneDocument& pane);

private:
    // Replaces path's content by the pane's bytes through a temporary
    // file: on any failure, or when the user keeps a lossy pane's text
    // from being written, the old file stays as it was.
    bool Write(const PaneDocument& pane, const std::string& path);
    void Tell(const std::string& text);

    Prompter& prompter_;
    PaneFileUi* ui_;
};
