// The panes' file dialogs as real windows, asked through the prompter.
#pragma once

#include "pane_files.h"

class QtPrompter;

class QtPaneFileUi : public PaneFileUi {
public:
    // The prompter must outlive this object.
    explicit QtPaneFileUi(QtPrompter& prompter) : prompter_(prompter) {}

    std::optional<std::string> AskOpenPath(const std::string& folder) override;
    std::optional<PaneSaveChoice> AskSavePath() override;

private:
    QtPrompter& prompter_;
};
