// CMyRichEdit: a text pane of the text page (kind 1 plain text on the
// left, kind 2 OpenPGP text on the right) or a pane that only shows text
// (kind 0). Plain text only. The pane keeps the exact bytes it was given
// (a file, an operation's result) and gives them back until the user edits
// the text, so a file in another coding than UTF-8 is not changed by
// passing through the pane.
#pragma once

#include <QTextEdit>
#include <functional>
#include <string>

#include "pane_files.h"

class QMenu;

enum pane_kind { PANE_KIND_SHOW = 0, PANE_KIND_PLAIN = 1, PANE_KIND_OPENPGP = 2 };

class CMyRichEdit : public QTextEdit, public PaneDocument {
public:
    // files must outlive the pane.
    CMyRichEdit(int kind, PaneFileCommands& files, QWidget* parent = nullptr);

    int Kind() const { return kind_; }

    std::string Bytes() const override;
    void Load(const std::string& bytes) override;
    std::string CurrentFile() const override { return current_file_; }
    void SetCurrentFile(const std::string& path) override { current_file_ = path; }
    bool Lossy() const override;
    // An operation's result: the text, and no current file.
    void ShowResult(const std::string& bytes);

    bool WordWrap() const;
    void SetWordWrap(bool on);

    // The page runs the operations the context menu asks for (the commands
    // of text_page_logic.h).
    void SetOperationRequest(std::function<void(int command)> request) { request_ = std::move(request); }

    bool OpenFile() { return files_.Open(*this); }
    bool SaveFile() { return files_.Save(*this); }
    bool SaveFileAs() { return files_.SaveAs(*this); }
    // The whole text onto the clipboard; nothing stays selected.
    void CopyAll();
    // The font dialog's font for the selection or, without one, the text.
    void ApplyFont(const QFont& font);

    // The context menu in its order; the caller owns it.
    QMenu* BuildContextMenu();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    // Pasted or dropped text replaces the selection as one undo step; a
    // dropped file is opened.
    void insertFromMimeData(const QMimeData* source) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void ChooseFont();
    bool TextChanged() const;

    const int kind_;
    PaneFileCommands& files_;
    std::string current_file_;
    std::string bytes_;      // as given; valid while the text is the one loaded
    QString loaded_text_;    // the text as shown for bytes_
    bool bytes_utf8_ = true;
    std::function<void(int)> request_;
};
