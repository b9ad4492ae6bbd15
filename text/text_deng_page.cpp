/*
 * Builds the text page's widgets and hands every decision to TextPageLogic: buttons, combo boxes,
 * split buttons and the panes' context menus call into the logic. The logic calls back through the
 * TextPageView methods to read a pane's bytes, show a result, change a split button's caption or
 * set the wait cursor. Both panes share one PaneFileCommands, whose dialogs are the page's own
 * QtPaneFileUi until SetPaneFileUi replaces them. Commands from menus go through Post, so they run
 * after the triggering event finishes.
 */
#include "text_deng_page.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "my_rich_edit.h"
#include "qt_pane_file_ui.h"
#include "widget_tags.h"

namespace {

constexpr const char* k_section = "TextDEngPage";

}  // namespace

// Members are built in declaration order: the file UI before the commands that use it, the
// commands before the panes that keep a reference to them, and the logic last, given this page as
// its view before the body has run.
CTextDEngPage::CTextDEngPage(TextPageParts parts, QtPrompter& windows, QWidget* parent)
    : QWidget(parent),
      own_file_ui_(std::make_unique<QtPaneFileUi>(windows)),
      files_(std::make_unique<PaneFileCommands>(parts.prompter, *own_file_ui_)),
      left_(Tagged(new CMyRichEdit(PANE_KIND_PLAIN, *files_), "leftPane", 1000)),
      right_(Tagged(new CMyRichEdit(PANE_KIND_OPENPGP, *files_), "rightPane", 1006)),
      logic_(std::make_unique<TextPageLogic>(parts, *this)) {
    setObjectName(QStringLiteral("textDEngPage"));
    setProperty("uiId", 205);

    auto* controls = new QHBoxLayout;
    auto* kind = Tagged(new QComboBox(this), "encryptKindBox", 1114);
    kind->addItems({UiText("EngType", "1", "密码加密"), UiText("EngType", "2", "公钥加密"),
                    UiText("EngType", "3", "签名加密(私钥+公钥)")});
    // The index is set from the logic before the signal is connected, so this first setting does
    // not echo back into the logic.
    kind->setCurrentIndex(logic_->EncryptKind());
    connect(kind, &QComboBox::currentIndexChanged, this, [this](int index) { logic_->SetEncryptKind(index); });
    controls->addWidget(kind);
    connect(Button(controls, "encryptButton", 1094, "加密"), &QPushButton::clicked, this,
            [this] { logic_->EncryptPane(); });
    auto* sign_kind = Tagged(new QComboBox(this), "signKindBox", 1121);
    sign_kind->addItems({UiText("SignType", "1", "密文签名"), UiText("SignType", "2", "明文签名")});
    // Index 1 stands for a clear signature, index 0 for the other kind.
    sign_kind->setCurrentIndex(logic_->ClearSignature() ? 1 : 0);
    connect(sign_kind, &QComboBox::currentIndexChanged, this,
            [this](int index) { logic_->SetClearSignature(index == 1); });
    controls->addWidget(sign_kind);
    connect(Button(controls, "signButton", 1116, "签名"), &QPushButton::clicked, this, [this] { logic_->SignPane(); });
    connect(Button(controls, "decryptButton", 1095, "解密/验证"), &QPushButton::clicked, this,
            [this] { logic_->DecryptVerifyPane(); });
    // Entries of these menus only choose the split button's command (Post with choose true);
    // clicking the button itself runs it.
    QMenu* clipboard_menu = CommandMenu("clipboardMenu", 225,
                                        {{"encryptClipboardAction", CMD_ENCRYPT_CLIPBOARD},
                                         {"signClipboardAction", CMD_SIGN_CLIPBOARD},
                                         {"decryptClipboardAction", CMD_DECRYPT_CLIPBOARD}});
    QMenu* pane_menu = CommandMenu("paneMenu", 226,
                                   {{"signLeftAction", CMD_SIGN_LEFT},
                                    {"encryptLeftAction", CMD_ENCRYPT_LEFT},
                                    {"decryptRightAction", CMD_DECRYPT_RIGHT}});
    clipboard_split_ = SplitButton("clipboardSplitButton", SPLIT_CLIPBOARD, clipboard_menu,
                                   logic_->CurrentCommand(SPLIT_CLIPBOARD));
    pane_split_ = SplitButton("paneSplitButton", SPLIT_PANE, pane_menu, logic_->CurrentCommand(SPLIT_PANE));
    controls->addWidget(clipboard_split_);
    controls->addWidget(pane_split_);
    // The armor option and the stop button exist but are not shown: the
    // engine armors text output anyway, and operations run while the page
    // waits.
    auto* armor = Tagged(new QCheckBox(UiText(k_section, "1097", "输出为文本"), this), "armorCheck", 1097);
    armor->setChecked(logic_->Armor());
    armor->hide();
    connect(armor, &QCheckBox::clicked, this, [this](bool on) { logic_->SetArmor(on); });
    QPushButton* stop = Button(controls, "stopButton", 1115, "终止任务");
    stop->hide();
    connect(stop, &QPushButton::clicked, this, [this] { logic_->Stop(); });
    controls->addStretch(1);

    static const int left_ids[8] = {32809, 32810, 32811, 1110, 1112, 1085, 1130, 1131};
    static const char* const left_names[8] = {"openLeftButton",  "saveLeftButton",      "saveAsLeftButton",
                                              "clearLeftButton", "undoLeftButton",      "selectAllLeftButton",
                                              "copyLeftButton",  "pasteLeftButton"};
    static const int right_ids[8] = {32812, 32813, 32825, 1111, 1113, 1127, 1122, 1109};
    static const char* const right_names[8] = {"openRightButton",  "saveRightButton",      "saveAsRightButton",
                                               "clearRightButton", "undoRightButton",      "selectAllRightButton",
                                               "copyRightButton",  "pasteRightButton"};
    auto* splitter = Tagged(new QSplitter(Qt::Horizontal, this), "splitter");
    splitter->addWidget(PaneColumn(left_, left_ids, left_names));
    splitter->addWidget(PaneColumn(right_, right_ids, right_names));
    // Keeps either pane from being dragged down to nothing.
    splitter->setChildrenCollapsible(false);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(6, 6, 6, 6);
    root->addLayout(controls);
    root->addWidget(splitter, 1);

    for (CMyRichEdit* pane : {left_, right_})
        pane->SetOperationRequest([this](int command) { Post(command, false); });
}

CTextDEngPage::~CTextDEngPage() = default;

void CTextDEngPage::SetPaneFileUi(PaneFileUi& ui) { files_->SetUi(ui); }

QPushButton* CTextDEngPage::Button(QHBoxLayout* row, const char* name, int id, const char* text) {
    auto* button = Tagged(new QPushButton(UiText(k_section, std::to_string(id).c_str(), text), this), name, id);
    row->addWidget(button);
    return button;
}

// Each button is connected with the pane as context, so its connection ends when the pane is
// destroyed.
QWidget* CTextDEngPage::PaneColumn(CMyRichEdit* pane, const int ids[8], const char* const names[8]) {
    static const char* const texts[8] = {"打开", "保存", "另存为", "清空", "撤销", "全选", "复制", "粘贴"};
    auto* column = new QWidget(this);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pane, 1);
    auto* row = new QHBoxLayout;
    QPushButton* buttons[8];
    for (int i = 0; i < 8; ++i) {
        buttons[i] = Button(row, names[i], ids[i], texts[i]);
        // Sixteen buttons of the style's usual width would make the window
        // wider than the other pages need: they may shrink to their text.
        buttons[i]->setMinimumWidth(buttons[i]->fontMetrics().horizontalAdvance(buttons[i]->text()) + 16);
    }
    row->addStretch(1);
    layout->addLayout(row);
    connect(buttons[0], &QPushButton::clicked, pane, [pane] { pane->OpenFile(); });
    connect(buttons[1], &QPushButton::clicked, pane, [pane] { pane->SaveFile(); });
    connect(buttons[2], &QPushButton::clicked, pane, [pane] { pane->SaveFileAs(); });
    // Cleared as an edit, so 撤销 brings the text back.
    connect(buttons[3], &QPushButton::clicked, pane, [pane] {
        pane->selectAll();
        pane->textCursor().removeSelectedText();
    });
    connect(buttons[4], &QPushButton::clicked, pane, &QTextEdit::undo);
    connect(buttons[5], &QPushButton::clicked, pane, &QTextEdit::selectAll);
    // The copy button copies the whole pane, not only the selection.
    connect(buttons[6], &QPushButton::clicked, pane, &CMyRichEdit::CopyAll);
    connect(buttons[7], &QPushButton::clicked, pane, &QTextEdit::paste);
    return column;
}

QMenu* CTextDEngPage::CommandMenu(const char* name, int id,
                                  std::initializer_list<std::pair<const char*, int>> entries) {
    QMenu* menu = Tagged(new QMenu(this), name, id);
    for (const auto& [action_name, command] : entries) {
        QAction* entry =
            Tagged(menu->addAction(QString::fromStdString(TextPageLogic::CommandCaption(command))), action_name, command);
        // command is captured as a copy because a structured binding cannot be captured directly
        // before C++20.
        connect(entry, &QAction::triggered, this, [this, command = command] { Post(command, true); });
    }
    return menu;
}

QToolButton* CTextDEngPage::SplitButton(const char* name, int id, QMenu* menu, int command) {
    auto* button = Tagged(new QToolButton(this), name, id);
    button->setPopupMode(QToolButton::MenuButtonPopup);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setMenu(menu);
    button->setText(QString::fromStdString(TextPageLogic::CommandCaption(command)));
    // The button's own part runs whatever command the logic holds for this split at the moment of
    // the click.
    connect(button, &QToolButton::clicked, this, [this, id] { logic_->RunCurrent(id); });
    return button;
}

void CTextDEngPage::Post(int command, bool choose) {
    // With this page as context, the queued call is dropped if the page is destroyed before it
    // runs.
    QTimer::singleShot(0, this, [this, command, choose] {
        if (choose)
            logic_->ChooseCommand(command);
        else
            logic_->Run(command);
    });
}

// Pane maps every value other than PANE_LEFT to the right pane.
std::string CTextDEngPage::PaneText(int pane) const { return Pane(pane)->Bytes(); }

// ShowResult also clears the pane's current file.
void CTextDEngPage::ShowPaneText(int pane, const std::string& text) { Pane(pane)->ShowResult(text); }

// Any button value other than SPLIT_CLIPBOARD sets the pane split button's caption.
void CTextDEngPage::SetSplitCaption(int button, const std::string& caption) {
    (button == SPLIT_CLIPBOARD ? clipboard_split_ : pane_split_)->setText(QString::fromStdString(caption));
}

void CTextDEngPage::SetWaitCursor(bool on) {
    // The page and its panes only: the password dialogs keep their cursor.
    if (on) {
        setCursor(Qt::WaitCursor);
        // A text edit's viewport carries its own cursor, so setting only the page's cursor would
        // not show over the panes.
        for (CMyRichEdit* pane : {left_, right_}) pane->viewport()->setCursor(Qt::WaitCursor);
    } else {
        unsetCursor();
        // The viewport's cursor was set directly, so it is put back to the I-beam explicitly;
        // unsetCursor on the page does not reach it.
        for (CMyRichEdit* pane : {left_, right_}) pane->viewport()->setCursor(Qt::IBeamCursor);
    }
}
