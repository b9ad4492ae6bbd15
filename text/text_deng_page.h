// CTextDEngPage (205): the text page. The left pane holds plain text, the
// right pane OpenPGP text; the operations read one pane (or the clipboard)
// and write the other. Every decision is the page logic's.
#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "pane_files.h"
#include "text_page_logic.h"

class CMyRichEdit;
class QHBoxLayout;
class QMenu;
class QPushButton;
class QtPrompter;
class QToolButton;

class CTextDEngPage : public QWidget, public TextPageView {
public:
    // windows shows the panes' file dialogs; it and the parts must outlive
    // the page.
    CTextDEngPage(TextPageParts parts, QtPrompter& windows, QWidget* parent = nullptr);
    ~CTextDEngPage() override;

    TextPageLogic& Logic() { return *logic_; }
    CMyRichEdit* Pane(int pane) const { return pane == PANE_LEFT ? left_ : right_; }
    // In place of the real file dialogs (tests, screenshots).
    void SetPaneFileUi(PaneFileUi& ui);

    std::string PaneText(int pane) const override;
    void ShowPaneText(int pane, const std::string& text) override;
    void SetSplitCaption(int button, const std::string& caption) override;
    void SetWaitCursor(bool on) override;

private:

    QPushButton* Button(QHBoxLayout* row, const char* name, int id, const char* text);
    // The buttons under a pane: open, save, save as, clear, undo, select
    // all, copy, paste.
    QWidget* PaneColumn(CMyRichEdit* pane, const int ids[8], const char* const names[8]);
    QToolButton* SplitButton(const char* name, int id, QMenu* menu, int command);
    QMenu* CommandMenu(const char* name, int id, std::initializer_list<std::pair<const char*, int>> entries);
    // Runs the command once the event that asked for it is done.
    void Post(int command, bool choose);

    std::unique_ptr<PaneFileUi> own_file_ui_;
    std::unique_ptr<PaneFileCommands> files_;
    CMyRichEdit* left_;
    CMyRichEdit* right_;
    std::unique_ptr<TextPageLogic> logic_;
    QToolButton* clipboard_split_ = nullptr;
    QToolButton* pane_split_ = nullptr;
};
