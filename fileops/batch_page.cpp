/*
 * A Qt page for batch file operations: a row of command buttons sits above a horizontal splitter
 * that holds a checkable file table and a read-only log. User actions are forwarded to
 * BatchPageLogic, which works on the same FileListModel the table shows. The builder methods
 * (CommandButtons, AddCommands, StartCommand and the like) add buttons and context-menu entries
 * after construction. Each control registered through GreyWhileRunning is re-enabled or greyed by
 * UpdateCommands whenever the logic's state listener fires. Files arrive from a file dialog, the
 * path picker, or a dropped text/uri-list, and result lines are mirrored into log_text_ and the
 * log widget.
 */
#include "batch_page.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>

#include "widget_tags.h"
#include "file_list_model.h"
#include "packaging.h"
#include "path_picker_dlg.h"
#include "uri_list.h"

namespace {

// MIME type checked when a drag enters or moves, and read from the dropped data.
constexpr const char* kUriList = "text/uri-list";
// Splitter handle width in pixels; LayOut subtracts it from the splitter width before sharing the
// rest between the two panes.
constexpr int kBarWidth = 3;

}  // namespace

// logic_ is handed *rows_, so rows_ must be declared before logic_ in the class, because members
// are built in declaration order.
CBatchPage::CBatchPage(int mode, const char* section, const char* list_section, BatchPageParts parts,
                       QWidget* parent)
    : QWidget(parent),
      section_(section),
      packager_(parts.packager),
      rows_(new FileListModel(list_section, this)),
      logic_(std::make_unique<BatchPageLogic>(mode, parts, *rows_)),
      controls_(new QHBoxLayout),
      splitter_(Tagged(new QSplitter(Qt::Horizontal, this), "splitter")),
      list_(Tagged(new QTableView, "fileList", 1002)),
      log_(Tagged(new QTextEdit, "log", 1106)),
      menu_(new QMenu(this)) {
    list_->setModel(rows_);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setShowGrid(true);
    list_->setWordWrap(false);
    list_->verticalHeader()->hide();
    // Each row is the font height plus 6 pixels of padding.
    list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 6);
    list_->horizontalHeader()->setHighlightSections(false);
    for (int c = 0; c < FileListModel::COLUMN_COUNT; ++c) {
        list_->setColumnWidth(c, FileListModel::ColumnWidth(c));
        // A column whose model width is 0 is hidden rather than shown empty.
        list_->setColumnHidden(c, FileListModel::ColumnWidth(c) == 0);
    }
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    // Lets eventFilter catch Delete and Ctrl+A on the table before the view handles them.
    list_->installEventFilter(this);
    log_->setReadOnly(true);
    splitter_->addWidget(list_);
    splitter_->addWidget(log_);
    splitter_->setHandleWidth(kBarWidth);
    // Neither pane can be dragged down to nothing.
    splitter_->setChildrenCollapsible(false);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(6, 6, 6, 6);
    root->addLayout(controls_);
    root->addWidget(splitter_, 1);
    setAcceptDrops(true);

    // A click on a row ticks it; the box itself toggles as usual.
    connect(list_, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        // The kind-text column is left to its own handling, and a click only ever ticks a row,
        // never unticks it.
        if (index.column() != FileListModel::COL_KIND_TEXT) rows_->SetChecked(index.row(), true);
    });
    connect(list_, &QWidget::customContextMenuRequested, this, &CBatchPage::ShowListMenu);
    connect(splitter_, &QSplitter::splitterMoved, this, [this] {
        const QList<int> sizes = splitter_->sizes();
        const int total = sizes.value(0) + sizes.value(1);
        // Remembers the list's fraction of both panes for LayOut. For example, sizes 600 and 400
        // give 0.6. A zero total is skipped to avoid dividing by zero.
        if (total > 0) list_share_ = static_cast<double>(sizes.value(0)) / total;
    });
    // The QPointer makes the listener do nothing once the page is destroyed; the bool it receives
    // is ignored.
    parts.state.AddListener([page = QPointer<CBatchPage>(this)](bool) {
        if (page) page->UpdateCommands();
    });
    // Names are converted with QFile::encodeName, so paths reach the logic as local 8-bit bytes. A
    // cancelled dialog yields an empty vector.
    choose_files_ = [this](const QString& title) {
        std::vector<std::string> paths;
        const QStringList names = QFileDialog::getOpenFileNames(this, title, QDir::currentPath(),
                                                                QStringLiteral("All Files (*)"));
        for (const QString& name : names) paths.push_back(QFile::encodeName(name).toStdString());
        return paths;
    };
    // An empty optional from the picker means nothing is added.
    ask_path_ = [this] { return CPathPickerDlg::Ask(this); };
}

// The application stops the runner before the pages go; the logic and its
// job go with the page.
CBatchPage::~CBatchPage() = default;

// Buttons are parented to the page and appended to controls_ in call order, so the call order is
// the on-screen order.
QPushButton* CBatchPage::Button(const char* name, int id, const QString& text) {
    auto* button = Tagged(new QPushButton(text, this), name, id);
    controls_->addWidget(button);
    return button;
}

QCheckBox* CBatchPage::ArmorCheck(const char* default_text) {
    // The label is looked up under section_ and key "1097", and default_text is used when no entry
    // is found.
    auto* armor = Tagged(new QCheckBox(UiText(section_, "1097", default_text), this), "armorCheck", 1097);
    armor->setChecked(logic_->options().armor);
    // clicked fires only for user clicks, so the setChecked just above does not write back into
    // the options.
    connect(armor, &QCheckBox::clicked, this, [this](bool on) { logic_->SetArmor(on); });
    return armor;
}

// The stop button is not greyed with the others: UpdateCommands enables it from CanStop, and the
// call at the end sets its first state.
void CBatchPage::CommandButtons(const char* forward_name, const char* forward_text, const char* backward_name,
                                const char* backward_text) {
    QPushButton* forward = Button(forward_name, 1094, UiText(section_, "1094", forward_text));
    QPushButton* backward = Button(backward_name, 1096, UiText(section_, "1096", backward_text));
    QPushButton* choose = Button("chooseButton", 1095, UiText(section_, "1095", "选择文件"));
    stop_ = Button("stopButton", 1115, UiText(section_, "1115", "终止任务"));
    QPushButton* clear = Button("clearButton", 1110, UiText(section_, "1110", "清空"));
    for (QPushButton* b : {forward, backward, choose, clear}) GreyWhileRunning(b);
    connect(forward, &QPushButton::clicked, this, [this] { StartBatch(true, false); });
    connect(backward, &QPushButton::clicked, this, [this] { StartBatch(false, true); });
    connect(choose, &QPushButton::clicked, this, [this] { ChooseFiles(ChooseTitle(), false); });
    connect(stop_, &QPushButton::clicked, this, [this] { logic_->Stop(); });
    connect(clear, &QPushButton::clicked, this, [this] { logic_->Clear(); });
    UpdateCommands();
}

QAction* CBatchPage::MenuCommand(QMenu* menu, const char* name, int id, const QString& text) {
    return Tagged(menu->addAction(text), name, id);
}

void CBatchPage::AddCommands() {
    // Menu entries take their text from the "SelfDef" section, keyed by their numeric id.
    QAction* add1 = MenuCommand(menu_, "addFilesAction", 32791, UiText("SelfDef", "32791", "增加文件项(1)"));
    QAction* add2 = MenuCommand(menu_, "addPathsAction", 32807, UiText("SelfDef", "32807", "增加文件项(2)"));
    QAction* remove = MenuCommand(menu_, "removeAction", 32778, UiText("SelfDef", "32778", "删除选中项"));
    for (QAction* a : {add1, add2, remove}) GreyWhileRunning(a);
    connect(add1, &QAction::triggered, this, [this] { ChooseFiles(ChooseTitle(), false); });
    connect(add2, &QAction::triggered, this, &CBatchPage::AddByPicker);
    connect(remove, &QAction::triggered, this, &CBatchPage::RemoveSelected);
}

QAction* CBatchPage::StartCommand(const char* name, int id, const char* key, const char* text, bool forward,
                                  bool backward, bool force_detached) {
    // force_detached is passed unchanged to StartBatch.
    QAction* command = MenuCommand(menu_, name, id, UiText("SelfDef", key, text));
    GreyWhileRunning(command);
    connect(command, &QAction::triggered, this,
            [this, forward, backward, force_detached] { StartBatch(forward, backward, force_detached); });
    return command;
}

QAction* CBatchPage::ChooseAndStartCommand(const char* name, int id, const char* key, const char* text,
                                           const char* title_key, const char* title, bool forward, bool backward) {
    QAction* command = MenuCommand(menu_, name, id, UiText("SelfDef", key, text));
    GreyWhileRunning(command);
    // The dialog title comes from the section_ + "Msg" section.
    const QString dialog_title = UiText((std::string(section_) + "Msg").c_str(), title_key, title);
    connect(command, &QAction::triggered, this, [this, dialog_title, forward, backward] {
        // The list is cleared first, and the batch starts only when at least one chosen file was
        // added.
        if (ChooseFiles(dialog_title, true) > 0) StartBatch(forward, backward);
    });
    return command;
}

// A QPointer is kept so UpdateCommands skips controls that are already destroyed. The control
// takes the current idle state at once.
void CBatchPage::GreyWhileRunning(QWidget* control) {
    running_widgets_.emplace_back(control);
    control->setEnabled(logic_->Idle());
}

void CBatchPage::GreyWhileRunning(QAction* command) {
    running_actions_.emplace_back(command);
    command->setEnabled(logic_->Idle());
}

QAction* CBatchPage::PackagingCommand(QMenu* menu, const char* name, int id, const QString& text,
                                      std::function<void(CPackager&)> run) {
    QAction* command = MenuCommand(menu, name, id, text);
    // Without a packager, the action stays disabled for good: it is not registered, so
    // UpdateCommands never enables it.
    if (!packager_) {
        command->setEnabled(false);
        return command;
    }
    GreyWhileRunning(command);
    connect(command, &QAction::triggered, this, [this, run = std::move(run)] { run(*packager_); });
    return command;
}

void CBatchPage::PackFileCommands(QMenu* menu) {
    PackagingCommand(menu, "packFilesAction", 32816, UiText("SelfDef", "32816", "打包文件"),
                     [](CPackager& packager) { packager.PackFiles(); });
    PackagingCommand(menu, "packFolderAction", 32817, UiText("SelfDef", "32817", "打包文件夹"),
                     [](CPackager& packager) { packager.PackFolder(); });
}

QAction* CBatchPage::PackRowsCommand(QMenu* menu, const char* name, int id, const QString& text, bool sources,
                                     bool targets) {
    // The packager argument is unused; the logic packs the selected rows.
    return PackagingCommand(menu, name, id, text,
                            [this, sources, targets](CPackager&) { logic_->PackRows(SelectedRows(), sources, targets); });
}

void CBatchPage::AddAndActMenu(const QString& forward_text, const QString& backward_text) {
    QMenu* sub = Tagged(menu_->addMenu(UiText("SelfDef", "AddAndAct", "添加文件即操作")), "addAndActMenu");
    add_forward_ = MenuCommand(sub, "addAndForwardAction", 32822, forward_text);
    add_backward_ = MenuCommand(sub, "addAndBackwardAction", 32832, backward_text);
    // Both toggles mirror the logic's options, and ShowListMenu re-syncs them before each popup.
    add_forward_->setCheckable(true);
    add_backward_->setCheckable(true);
    add_forward_->setChecked(logic_->options().addAndForward);
    add_backward_->setChecked(logic_->options().addAndBackward);
    // toggled also fires when the re-sync in ShowListMenu changes the check state, which then
    // writes back the value the logic already holds.
    connect(add_forward_, &QAction::toggled, this, [this](bool on) { logic_->SetAddAndForward(on); });
    connect(add_backward_, &QAction::toggled, this, [this](bool on) { logic_->SetAddAndBackward(on); });
}

void CBatchPage::SelectAndClearCommands() {
    // Check-all is not registered with GreyWhileRunning, so it stays usable during a run.
    connect(MenuCommand(menu_, "checkAllAction", 32829, UiText("SelfDef", "32829", "全部选中")), &QAction::triggered,
            this, &CBatchPage::SelectAndCheckAll);
    QAction* clear = MenuCommand(menu_, "clearListAction", 32777, UiText("SelfDef", "32777", "清空列表"));
    connect(clear, &QAction::triggered, this, [this] { logic_->Clear(); });
    GreyWhileRunning(clear);
}

QString CBatchPage::ChooseTitle() const {
    return UiText((std::string(section_) + "Msg").c_str(), "Choose", "选择文件");
}

int CBatchPage::ChooseFiles(const QString& title, bool clear_first) {
    // No dialog while a batch runs: it could not add anything.
    if (!logic_->Idle()) return 0;
    // Returns the count AddChosen reports, which ChooseAndStartCommand checks against 0.
    return logic_->AddChosen(choose_files_(title), clear_first);
}

void CBatchPage::AddByPicker() {
    if (!logic_->Idle()) return;
    const std::optional<PathPick> pick = ask_path_();
    if (!pick) return;
    // With nothing picked, the typed text is handed to the logic to parse.
    if (pick->picked.empty())
        logic_->AddPathText(pick->typed);
    else
        logic_->AddPaths(pick->picked);
}

std::vector<int> CBatchPage::SelectedRows() const {
    std::vector<int> rows;
    // One index per fully selected row, in selection order, not sorted.
    for (const QModelIndex& index : list_->selectionModel()->selectedRows()) rows.push_back(index.row());
    return rows;
}

void CBatchPage::RemoveSelected() { logic_->RemoveRows(SelectedRows()); }

void CBatchPage::SelectAndCheckAll() {
    list_->selectAll();
    rows_->CheckAll();
}

void CBatchPage::StartBatch(bool forward, bool backward, bool force_detached) {
    logic_->Start(forward, backward, force_detached, StartOptions());
}

void CBatchPage::ShowItemResult(int row, const std::string& status, const std::string& target,
                                const std::string& remark, int opType) {
    AppendLog(logic_->ShowItemResult(row, status, target, remark, opType));
}

void CBatchPage::AppendLog(const std::string& text) {
    const size_t before = log_text_.size();
    BatchPageLogic::AppendToLog(log_text_, text);
    // The log widget gets a UTF-8 decoded copy with CRLF turned into LF, while log_text_ keeps the
    // raw bytes.
    QString shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Only a log that starts again is drawn anew; a line is appended.
    if (log_text_.size() != before + text.size()) {
        log_->setPlainText(shown);
    } else {
        QTextCursor end(log_->document());
        end.movePosition(QTextCursor::End);
        end.insertText(shown);
    }
    // Keeps the newest line in view.
    log_->verticalScrollBar()->setValue(log_->verticalScrollBar()->maximum());
}

void CBatchPage::BatchEnded() { logic_->BatchEnded(); }

void CBatchPage::UpdateCommands() {
    const bool idle = logic_->Idle();
    for (const QPointer<QWidget>& w : running_widgets_)
        if (w) w->setEnabled(idle);
    for (const QPointer<QAction>& a : running_actions_)
        if (a) a->setEnabled(idle);
    // stop_ is null until CommandButtons runs.
    if (stop_) stop_->setEnabled(logic_->CanStop());
}

void CBatchPage::ShowListMenu(const QPoint& pos) {
    const QModelIndex index = list_->indexAt(pos);
    // A right-click ticks the row under the cursor before the menu opens.
    if (index.isValid()) rows_->SetChecked(index.row(), true);
    if (add_forward_) add_forward_->setChecked(logic_->options().addAndForward);
    if (add_backward_) add_backward_->setChecked(logic_->options().addAndBackward);
    // The requested position is in viewport coordinates, so it is mapped from the viewport, not
    // from the table.
    menu_->popup(list_->viewport()->mapToGlobal(pos));
}

void CBatchPage::dragEnterEvent(QDragEnterEvent* event) {
    // Both dragEnterEvent and dragMoveEvent must accept the drag, or the drop is refused.
    if (event->mimeData()->hasFormat(QString::fromLatin1(kUriList))) event->acceptProposedAction();
}

void CBatchPage::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasFormat(QString::fromLatin1(kUriList))) event->acceptProposedAction();
}

void CBatchPage::dropEvent(QDropEvent* event) {
    // The raw list, not QMimeData::urls(): names that are not UTF-8 must
    // keep their bytes.
    const QByteArray list = event->mimeData()->data(QString::fromLatin1(kUriList));
    // An empty list leaves the drop unaccepted.
    if (list.isEmpty()) return;
    event->acceptProposedAction();
    // StartOptions is passed along, so dropped files can start a batch straight away.
    logic_->AddDropped(LocalPathsOfUriList(list.toStdString()), StartOptions());
}

void CBatchPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    LayOut();
}

void CBatchPage::LayOut() {
    const int width = splitter_->width();
    // A splitter no wider than its handle leaves no room to share.
    if (width <= kBarWidth) return;
    int list_width;
    if (list_share_ <= 0) {
        // The first layout gives the list 60% minus 1 pixel and stores the share. For example,
        // width 1003 gives 600, and 600 / 1000 = 0.6. Later widths round the share: width 803
        // gives 480.
        list_width = width * 6 / 10 - 1;
        list_share_ = static_cast<double>(list_width) / (width - kBarWidth);
    } else {
        list_width = static_cast<int>(list_share_ * (width - kBarWidth) + 0.5);
    }
    splitter_->setSizes({list_width, width - kBarWidth - list_width});
}

bool CBatchPage::eventFilter(QObject* watched, QEvent* event) {
    // Delete and Ctrl+A on the table are consumed here, so the view's own select-all never runs.
    // All other events pass on.
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Delete) {
            RemoveSelected();
            return true;
        }
        if (key->key() == Qt::Key_A && (key->modifiers() & Qt::ControlModifier)) {
            SelectAndCheckAll();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
