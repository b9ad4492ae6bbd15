/*
 * Wraps QTextEdit as a plain-text pane that keeps the bytes given to Load beside the shown text:
 * Bytes returns them unchanged until the widget's text differs from what was loaded, and after
 * that it returns the shown text encoded as UTF-8. The shared PaneFileCommands drives opening and
 * saving through Load, Bytes, Lossy and the current file. Operations picked in the context menu go
 * to the callback set by SetOperationRequest. Dropped files skip text insertion and open through
 * the same commands.
 */
#include "my_rich_edit.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QTextCursor>
#include <QTextDocument>
#include <sys/stat.h>

#include "text_page_logic.h"
#include "uri_list.h"
#include "widget_tags.h"

namespace {

constexpr const char* k_section = "MyRichEdit";
constexpr const char* k_uri_list = "text/uri-list";

QAction* Entry(QMenu* menu, const char* name, const char* key, const char* text) {
    return Tagged(menu->addAction(UiText(k_section, key, text)), name);
}

// stat follows symbolic links, so a link to a regular file passes.
bool IsFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

CMyRichEdit::CMyRichEdit(int kind, PaneFileCommands& files, QWidget* parent)
    : QTextEdit(parent), kind_(kind), files_(files) {
    setAcceptRichText(false);
    // Armor lines keep their shape: the OpenPGP pane starts without wrap.
    SetWordWrap(kind != PANE_KIND_OPENPGP);
}

// Only a change of the text itself drops the bytes given: a font change
// or an undo back to the loaded text keeps them.
bool CMyRichEdit::TextChanged() const { return toPlainText() != loaded_text_; }

// Example: a file with CRLF line ends is shown with LF only. Unedited, the CRLF bytes come back;
// after any edit the result is the UTF-8 of the shown text, with LF ends.
std::string CMyRichEdit::Bytes() const {
    if (!TextChanged()) return bytes_;
    return toPlainText().toStdString();
}

// UTF-8 input is never lossy, since re-encoding the edited text loses nothing. Other bytes were
// decoded with replacement characters, and an edit makes Bytes write those out.
bool CMyRichEdit::Lossy() const { return !bytes_utf8_ && TextChanged(); }

void CMyRichEdit::Load(const std::string& bytes) {
    bytes_ = bytes;
    bytes_utf8_ = QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())).isValidUtf8();
    QString shown = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    setPlainText(shown);
    // Read back from the widget rather than taking shown, so TextChanged compares the widget's
    // output with its own output and is false right after loading.
    loaded_text_ = toPlainText();
    document()->setModified(false);
}

void CMyRichEdit::ShowResult(const std::string& bytes) {
    Load(bytes);
    // Cleared after Load so that Save on a result asks for a name instead of overwriting the file
    // that was open before.
    current_file_.clear();
}

bool CMyRichEdit::WordWrap() const { return lineWrapMode() != QTextEdit::NoWrap; }

void CMyRichEdit::SetWordWrap(bool on) { setLineWrapMode(on ? QTextEdit::WidgetWidth : QTextEdit::NoWrap); }

void CMyRichEdit::CopyAll() {
    selectAll();
    copy();
    QTextCursor cursor = textCursor();
    cursor.clearSelection();
    setTextCursor(cursor);
}

void CMyRichEdit::ApplyFont(const QFont& font) {
    QTextCursor cursor = textCursor();
    // With a selection, only its characters get the font. Otherwise the document's default font
    // changes, and all text without a font of its own follows it.
    if (cursor.hasSelection()) {
        QTextCharFormat format;
        format.setFont(font);
        cursor.mergeCharFormat(format);
    } else {
        document()->setDefaultFont(font);
    }
}

void CMyRichEdit::ChooseFont() {
    bool ok = false;
    const QFont font = QFontDialog::getFont(&ok, currentFont(), this);
    if (ok) ApplyFont(font);
}

QMenu* CMyRichEdit::BuildContextMenu() {
    auto* menu = new QMenu(this);
    if (kind_ == PANE_KIND_SHOW) {
        connect(Entry(menu, "saveAsFileAction", "SaveTo", "保存为文件"), &QAction::triggered, this,
                [this] { SaveFileAs(); });
    } else {
        connect(Entry(menu, "openFileAction", "Open", "打开文件"), &QAction::triggered, this, [this] { OpenFile(); });
        connect(Entry(menu, "saveFileAction", "Save", "保存文件"), &QAction::triggered, this, [this] { SaveFile(); });
        connect(Entry(menu, "saveAsAction", "SaveAs", "另存为"), &QAction::triggered, this, [this] { SaveFileAs(); });
    }
    menu->addSeparator();
    // Each entry gets its own closure holding its command. request_ is read when the entry is
    // triggered, so while no callback is set the entry does nothing.
    const auto request = [this](int command) {
        return [this, command] {
            if (request_) request_(command);
        };
    };
    if (kind_ == PANE_KIND_PLAIN) {
        connect(Entry(menu, "encryptTextAction", "Encrypt", "加密文本"), &QAction::triggered, this,
                request(CMD_ENCRYPT_LEFT));
        connect(Entry(menu, "signTextAction", "Sign", "签名文本"), &QAction::triggered, this, request(CMD_SIGN_LEFT));
        menu->addSeparator();
    } else if (kind_ == PANE_KIND_OPENPGP) {
        connect(Entry(menu, "decryptTextAction", "Decrypt", "解密/验证文本"), &QAction::triggered, this,
                request(CMD_DECRYPT_RIGHT));
        menu->addSeparator();
    }
    // Enabled states are fixed when the menu is built; they stay current because contextMenuEvent
    // builds a new menu for every right-click.
    const bool has_selection = textCursor().hasSelection();
    connect(Entry(menu, "selectAllAction", "SelectAll", "全选"), &QAction::triggered, this, &QTextEdit::selectAll);
    QAction* remove = Entry(menu, "removeSelectionAction", "Remove", "清除选定");
    remove->setEnabled(has_selection && !isReadOnly());
    connect(remove, &QAction::triggered, this, [this] { textCursor().removeSelectedText(); });
    QAction* undo_entry = Entry(menu, "undoAction", "Undo", "撤销");
    undo_entry->setEnabled(document()->isUndoAvailable() && !isReadOnly());
    connect(undo_entry, &QAction::triggered, this, &QTextEdit::undo);
    menu->addSeparator();
    QAction* cut_entry = Entry(menu, "cutAction", "Cut", "剪切");
    cut_entry->setEnabled(has_selection && !isReadOnly());
    connect(cut_entry, &QAction::triggered, this, &QTextEdit::cut);
    QAction* copy_entry = Entry(menu, "copyAction", "Copy", "复制");
    copy_entry->setEnabled(has_selection);
    connect(copy_entry, &QAction::triggered, this, &QTextEdit::copy);
    QAction* paste_entry = Entry(menu, "pasteAction", "Paste", "粘贴");
    paste_entry->setEnabled(canPaste() && !isReadOnly());
    connect(paste_entry, &QAction::triggered, this, &QTextEdit::paste);
    connect(Entry(menu, "fontAction", "Font", "设置字体"), &QAction::triggered, this, &CMyRichEdit::ChooseFont);
    QAction* wrap = Entry(menu, "wordWrapAction", "WordWrap", "自动换行");
    wrap->setCheckable(true);
    wrap->setChecked(WordWrap());
    connect(wrap, &QAction::toggled, this, &CMyRichEdit::SetWordWrap);
    return menu;
}

void CMyRichEdit::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = BuildContextMenu();
    // Built per event, the menu deletes itself once closed; popup returns at once.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

bool CMyRichEdit::canInsertFromMimeData(const QMimeData* source) const {
    // Text or a URI list counts as insertable, but insertFromMimeData below only inserts text, so
    // a URI list alone inserts nothing.
    return source->hasText() || source->hasFormat(QString::fromLatin1(k_uri_list));
}

void CMyRichEdit::insertFromMimeData(const QMimeData* source) {
    if (!source->hasText() || isReadOnly()) return;
    // insertText is one step of the undo stack, whatever it replaces.
    textCursor().insertText(source->text());
}

void CMyRichEdit::dragEnterEvent(QDragEnterEvent* event) {
    // Accepting file lists on enter and on each move lets the drop reach dropEvent; other data
    // follows the base class.
    if (event->mimeData()->hasFormat(QString::fromLatin1(k_uri_list)))
        event->acceptProposedAction();
    else
        QTextEdit::dragEnterEvent(event);
}

void CMyRichEdit::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasFormat(QString::fromLatin1(k_uri_list)))
        event->acceptProposedAction();
    else
        QTextEdit::dragMoveEvent(event);
}

void CMyRichEdit::dropEvent(QDropEvent* event) {
    const QString uri_list = QString::fromLatin1(k_uri_list);
    if (!event->mimeData()->hasFormat(uri_list)) {
        QTextEdit::dropEvent(event);
        return;
    }
    event->acceptProposedAction();
    // The raw list: a file name need not be UTF-8.
    const std::vector<std::string> paths = LocalPathsOfUriList(event->mimeData()->data(uri_list).toStdString());
    // Only the first path is used, and only when it is a regular file; other paths are ignored
    // without a message, and OpenPath reports any read failure.
    if (!paths.empty() && IsFile(paths.front())) files_.OpenPath(*this, paths.front());
}
