/*
 * Builds the key management page: a row of command buttons above a splitter that holds the group
 * tree on the left and the key table on the right, plus four right-click menus. The page forwards
 * commands to logic_ (KeyPageLogic), which is given the page itself. Group, description, export
 * and import commands go through groups_, export_ and a fresh CKeyImport for each call. The table
 * shows KeyListModel through KeyListSortModel, so each row index is mapped between the two before
 * it reaches list_model_. Row selection and the model's check marks mirror each other, and
 * syncing_ keeps each side's handler from reacting to changes the other one makes.
 */
#include "keys_mag_page.h"

#include <QIcon>
#include <algorithm>

#include <QAction>
#include <QActionGroup>
#include <QDrag>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QTreeView>
#include <QVBoxLayout>

#include "dialog_controls.h"
#include "group_dlg.h"
#include "group_tree_model.h"
#include "key_list_model.h"
#include "key_page_host.h"
#include "key_pro_dlg.h"
#include "key_description_dlg.h"
#include "key_import.h"
#include "key_store.h"
#include "key_texts.h"
#include "qt_key_import_ui.h"

namespace {

// The list view drags its selected rows with a picture for one row or for
// several.
class KeyTableView : public QTableView {
public:
    using QTableView::QTableView;

protected:
    // Replaces Qt's default drag so the picture shows one or several keys and copying is the only
    // action offered. The group tree accepts drops and nothing else.
    void startDrag(Qt::DropActions actions) override {
        const QModelIndexList rows = selectionModel()->selectedRows();
        if (rows.isEmpty()) return;
        // The model packs the selected rows. When it returns no data, nothing is dragged.
        QMimeData* mime = model()->mimeData(rows);
        if (!mime) return;
        auto* drag = new QDrag(this);
        drag->setMimeData(mime);
        const QIcon picture = QIcon(rows.size() == 1 ? QStringLiteral(":/icons/drag-one.svg")
                                                            : QStringLiteral(":/icons/drag-many.svg"));
        // A missing icon resource leaves Qt's default drag picture in place.
        if (!picture.isNull()) drag->setPixmap(picture.pixmap(32, 32));
        drag->exec(actions & Qt::CopyAction, Qt::CopyAction);
    }
};

// Adds a menu action tagged with an object name and numeric id, and returns it so a handler can be
// connected.
QAction* Command(QMenu* menu, const char* name, int id, const QString& text) {
    return Tagged(menu->addAction(text), name, id);
}

}  // namespace

// groups_ and export_ take a reference to logic_, so logic_ has to be constructed before them. The
// import and properties UIs are owned here, and the pages use them through import_ui_ and
// properties_ui_.
CKeysMagPage::CKeysMagPage(CKeyStore& store, KeyCaches& caches, Prompter& prompter, KeyPageHost& host,
                           QtPrompter& windows, QWidget* parent)
    : QWidget(parent),
      store_(store),
      host_(host),
      list_model_(new KeyListModel(this)),
      sort_model_(new KeyListSortModel(this)),
      tree_model_(new GroupTreeModel(this)),
      logic_(store, caches, prompter, host, *this),
      groups_(store, prompter, logic_, *this),
      export_ui_(windows),
      export_(logic_, store, prompter, host, export_ui_),
      prompter_(prompter),
      own_import_ui_(std::make_unique<QtKeyImportUi>(windows)),
      import_ui_(own_import_ui_.get()),
      own_properties_ui_(std::make_unique<QtKeyPropertiesUi>(this)),
      properties_ui_(own_properties_ui_.get()) {
    Tagged(this, "CKeysMagPage", 203);

    buttons_ = new QWidget(this);
    auto* button_row = new QHBoxLayout(buttons_);
    button_row->setContentsMargins(0, 0, 0, 0);
    auto* refresh = Tagged(new QPushButton(UiText("KeysMagPage", "1116", "刷新列表"), buttons_), "refreshButton", 1116);
    auto* generate =
        Tagged(new QPushButton(UiText("KeysMagPage", "1094", "生成密钥"), buttons_), "generateButton", 1094);
    auto* remove = Tagged(new QPushButton(UiText("KeysMagPage", "1095", "删除密钥"), buttons_), "deleteButton", 1095);
    auto* import = Tagged(new QPushButton(UiText("KeysMagPage", "1126", "导入密钥"), buttons_), "importButton", 1126);
    auto* paste =
        Tagged(new QPushButton(UiText("KeysMagPage", "1119", "从剪贴板粘帖"), buttons_), "pasteButton", 1119);
    auto* quit = Tagged(new QPushButton(UiText("KeysMagPage", "1115", "退出"), buttons_), "exitButton", 1115);
    // The exit button is still connected, but it stays hidden, because SetAlone only toggles the
    // whole buttons_ row.
    quit->hide();
    auto* export_public =
        Tagged(new QPushButton(UiText("KeysMagPage", "1089", "导出公钥"), buttons_), "exportPublicButton", 1089);
    auto* export_secret =
        Tagged(new QPushButton(UiText("KeysMagPage", "1085", "导出私钥"), buttons_), "exportSecretButton", 1085);
    auto* copy_public =
        Tagged(new QPushButton(UiText("KeysMagPage", "1124", "复制所选公钥"), buttons_), "copyPublicButton", 1124);
    button_row->addWidget(refresh);
    button_row->addWidget(generate);
    button_row->addWidget(remove);
    button_row->addWidget(import);
    button_row->addWidget(export_public);
    button_row->addWidget(export_secret);
    button_row->addWidget(copy_public);
    button_row->addWidget(paste);
    button_row->addWidget(quit);
    button_row->addStretch();

    tree_ = Tagged(new QTreeView(this), "groupTree", 1108);
    tree_->setModel(tree_model_);
    tree_->setHeaderHidden(true);
    tree_->setUniformRowHeights(true);
    tree_->setAcceptDrops(true);
    tree_->setDragDropMode(QAbstractItemView::DropOnly);
    tree_->setDefaultDropAction(Qt::CopyAction);
    tree_->setDropIndicatorShown(true);
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    // The tree is filled from the store's groups now. on_keys_dropped is how the tree model hands
    // the dropped keys' fingerprints and the target group id to the page.
    tree_model_->Fill(store_.Groups());
    tree_model_->on_keys_dropped = [this](const QStringList& f, int g) { OnKeysDropped(f, g); };

    list_ = Tagged(new KeyTableView(this), "keyList", 1001);
    sort_model_->setSourceModel(list_model_);
    list_->setModel(sort_model_);
    list_->setSortingEnabled(true);
    list_->sortByColumn(-1, Qt::AscendingOrder);  // cache order until a header is clicked
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setShowGrid(true);
    list_->setWordWrap(false);
    list_->verticalHeader()->hide();
    list_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);  // uniform rows
    list_->setDragEnabled(true);
    list_->setDragDropMode(QAbstractItemView::DragOnly);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    // The widths are the least a column gets: with a wider font the short
    // key id, the validity flags and the date must still show whole.
    const QFontMetrics metrics(list_->font());
    const QString widest[KeyListModel::COLUMN_COUNT] = {
        {}, QStringLiteral("0xDDDDDDDD"), QStringLiteral("公钥/私钥对"), QStringLiteral("4096/4096"),
        QStringLiteral("DSA/ELG"), QStringLiteral("[RED] 勉强信任"), QStringLiteral("勉强信任"),
        QStringLiteral("0000-00-00"), {}};
    for (int c = 0; c < KeyListModel::COLUMN_COUNT; ++c) {
        // Example: a sample 70 pixels wide asks for 86. The column gets the largest of that, the
        // model's own width and the header's size hint, and an empty sample adds nothing.
        const int content = widest[c].isEmpty() ? 0 : metrics.horizontalAdvance(widest[c]) + 16;
        list_->setColumnWidth(c, std::max({KeyListModel::ColumnWidth(c), content,
                                           list_->horizontalHeader()->sectionSizeHint(c)}));
    }
    // Ticking a box in the model becomes a selection change through OnCheckChanged.
    list_model_->on_check_changed = [this](KeyEntry* e, bool on) { OnCheckChanged(e, on); };

    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setHandleWidth(3);
    // Neither pane can be dragged down to nothing.
    splitter_->setChildrenCollapsible(false);
    splitter_->addWidget(tree_);
    splitter_->addWidget(list_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(buttons_);
    layout->addWidget(splitter_, 1);

    BuildMenus();

    // The tree is expanded again after each refresh, load and import, so group items stay open.
    connect(refresh, &QPushButton::clicked, this, [this] {
        logic_.Refresh();
        tree_->expandAll();
    });
    connect(generate, &QPushButton::clicked, this, &CKeysMagPage::GenerateKey);
    connect(remove, &QPushButton::clicked, this, [this] { logic_.DeleteKeys(HighlightedEntries()); });
    connect(import, &QPushButton::clicked, this, &CKeysMagPage::ImportFiles);
    connect(paste, &QPushButton::clicked, this, &CKeysMagPage::ImportClipboard);
    connect(quit, &QPushButton::clicked, this, [this] { logic_.AskQuit(); });
    connect(export_public, &QPushButton::clicked, this, [this] { export_.ExportPublicKeys(HighlightedEntries()); });
    connect(export_secret, &QPushButton::clicked, this,
            [this] { export_.ExportSecretKeys(HighlightedEntries(), EXPORT_SECRET); });
    connect(copy_public, &QPushButton::clicked, this,
            [this] { export_.CopyPublicKeysToClipboard(HighlightedEntries()); });
    connect(list_, &QWidget::customContextMenuRequested, this, &CKeysMagPage::ShowListMenu);
    connect(list_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& at) {
        // The sorted row is mapped back to the model's row before the entry is looked up.
        ShowProperties(list_model_->EntryAt(sort_model_->mapToSource(at).row()));
    });
    connect(tree_, &QWidget::customContextMenuRequested, this, &CKeysMagPage::ShowTreeMenu);
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CKeysMagPage::OnSelectionChanged);
    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { OnGroupChosen(current); });
    connect(splitter_, &QSplitter::splitterMoved, this, [this] {
        const QList<int> sizes = splitter_->sizes();
        const int total = sizes.value(0) + sizes.value(1);
        // Saves the tree's share of the width so LayOut can restore it after resizes. Example:
        // pane sizes of 200 and 600 store 0.25.
        if (total > 0) tree_share_ = static_cast<double>(sizes.value(0)) / total;
    });

    // The default group is shown first, under the expanded root.
    tree_->expandAll();
    // Goes through SelectGroup so OnGroupChosen ignores this change, and the logic is told the
    // shown group directly.
    SelectGroup(k_default_group_id);
}

CKeysMagPage::~CKeysMagPage() = default;

bool CKeysMagPage::InitialLoad() {
    const bool loaded = logic_.InitialLoad();
    tree_->expandAll();
    return loaded;
}

void CKeysMagPage::SetAlone(bool alone) {
    // Buttons show only when the page stands alone. LayOut then reapplies the saved split to the
    // new height and width.
    buttons_->setVisible(alone);
    LayOut();
}

bool CKeysMagPage::IsBusy() const { return logic_.IsBusy(); }

void CKeysMagPage::SelectedKeys(std::vector<KeyEntry*>& keys, std::vector<KeyEntry*>& pair_keys,
                                bool highlighted) const {
    std::vector<KeyEntry*> rows;
    // True takes the highlighted rows. False takes the ticked rows in the table's sorted order.
    // Either list then goes to KeyPageLogic::SelectedKeys to fill keys and pair_keys.
    if (highlighted) {
        rows = HighlightedEntries();
    } else {
        for (int r = 0; r < sort_model_->rowCount(); ++r) {
            KeyEntry* e = list_model_->EntryAt(sort_model_->mapToSource(sort_model_->index(r, 0)).row());
            if (list_model_->IsChecked(e)) rows.push_back(e);
        }
    }
    KeyPageLogic::SelectedKeys(rows, keys, pair_keys);
}

void CKeysMagPage::ChosenKeys(std::vector<std::string>& recipients, std::vector<std::string>& signers) {
    // Holds the logic's page mutex while reading. The results are fingerprints, not key ids: the
    // ticked keys become recipients and the keys in pair_keys become signers.
    std::lock_guard lock(logic_.PageMutex());
    std::vector<KeyEntry*> keys, pair_keys;
    SelectedKeys(keys, pair_keys, false);
    recipients.clear();
    signers.clear();
    for (const KeyEntry* e : keys) recipients.push_back(e->fingerprint);
    for (const KeyEntry* e : pair_keys) signers.push_back(e->fingerprint);
}

void CKeysMagPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Each resize reapplies tree_share_, so the tree keeps its proportion of the width rather than
    // a fixed width.
    LayOut();
}

void CKeysMagPage::ClearRows() { list_model_->ClearRows(); }

void CKeysMagPage::AppendRows(const std::vector<KeyEntry*>& entries) {
    list_model_->AppendRows(entries);
    // The new rows are selected to match the entries already ticked in the model, so existing
    // checks show as highlighted rows.
    SelectCheckedRows();
}

void CKeysMagPage::UpdateRows(const std::vector<KeyEntry*>& entries) { list_model_->UpdateRows(entries); }

void CKeysMagPage::SelectEntry(KeyEntry* entry) {
    const int row = list_model_->RowOf(entry);
    // An entry that is not in the table is ignored.
    if (row < 0) return;
    const QModelIndex index = sort_model_->mapFromSource(list_model_->index(row, 0));
    // The entry becomes the only selected row. The selection change reaches OnSelectionChanged,
    // which also makes it the only ticked row.
    list_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    list_->scrollTo(index);
}

std::optional<std::string> CKeysMagPage::AskNewGroupName() {
    CGroupDlg dialog(CGroupDlg::ADD, {}, this);
    // Each of these dialog helpers returns nothing when the dialog is cancelled.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.Name();
}

std::optional<std::string> CKeysMagPage::AskGroupRename(const std::string& old_name) {
    CGroupDlg dialog(CGroupDlg::RENAME, old_name, this);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.Name();
}

std::optional<std::string> CKeysMagPage::AskDescription(const std::string& current) {
    CKeySpecDlg dialog(current, this);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    // The text has already been trimmed by CKeySpecDlg::Text.
    return dialog.Text();
}

void CKeysMagPage::BuildMenus() {
    // key_menu_ opens on a table row, empty_menu_ on empty table space, group_menu_ on a group
    // item, and tree_menu_ elsewhere in the tree. The order of the additions below is the order of
    // each menu.
    key_menu_ = Tagged(new QMenu(this), "keyMenu", 207);
    empty_menu_ = Tagged(new QMenu(this), "listMenu", 231);
    group_menu_ = Tagged(new QMenu(this), "groupMenu", 206);
    tree_menu_ = Tagged(new QMenu(this), "treeMenu", 208);
    connect(Command(key_menu_, "propertiesAction", 32808, UiText("KeysMagPage", "32808", "查看属性")),
            &QAction::triggered, this, [this] { ShowProperties(store_.FindKey(menu_key_id_)); });
    connect(Command(key_menu_, "descriptionAction", 1116, UiText("KeysMagPage", "Menu1116", "密钥说明")),
            &QAction::triggered, this, &CKeysMagPage::OnEditDescription);
    const QString generate = UiText("KeysMagPage", "1094", "生成密钥");
    connect(Command(empty_menu_, "generateAction", 1094, generate), &QAction::triggered, this,
            &CKeysMagPage::GenerateKey);
    const QString import = UiText("KeysMagPage", "1126", "导入密钥");
    const QString paste = UiText("KeysMagPage", "Menu1119", "粘帖密钥");
    connect(Command(empty_menu_, "importAction", 1126, import), &QAction::triggered, this, &CKeysMagPage::ImportFiles);
    const QString select_all = UiText("KeysMagPage", "32829", "全选(Ctrl+A)");
    for (QMenu* menu : {key_menu_, empty_menu_})
        connect(Command(menu, "selectAllAction", 32829, select_all), &QAction::triggered, list_,
                &QTableView::selectAll);
    key_menu_->addSeparator();
    connect(Command(key_menu_, "generateAction", 1094, generate), &QAction::triggered, this,
            &CKeysMagPage::GenerateKey);
    connect(Command(key_menu_, "deleteAction", 1095, UiText("KeysMagPage", "1095", "删除密钥")), &QAction::triggered,
            this, [this] { logic_.DeleteKeys(HighlightedEntries()); });
    connect(Command(key_menu_, "importAction", 1126, import), &QAction::triggered, this, &CKeysMagPage::ImportFiles);
    key_menu_->addSeparator();
    // A QActionGroup is exclusive by default, so only one encoding is checked at a time. Each
    // action's data holds its key_encoding value, which ShowListMenu compares with the clicked
    // entry.
    encodings_ = new QActionGroup(this);
    const struct {
        const char* name;
        int id;
        const char* text;
        int encoding;
    } codes[] = {
        {"utf8Action", 32826, "UTF8编码", KEY_ENCODING_UTF8},
        {"gb2312Action", 32827, "GB2312编码", KEY_ENCODING_GB},
        {"big5Action", 32828, "BIG5编码", KEY_ENCODING_BIG5},
    };
    for (const auto& c : codes) {
        QAction* action = Command(key_menu_, c.name, c.id, UiText("KeysMagPage", std::to_string(c.id).c_str(), c.text));
        action->setCheckable(true);
        action->setData(c.encoding);
        encodings_->addAction(action);
        const int encoding = c.encoding;
        // The encoding is applied to every highlighted row, not only to the row that was clicked.
        connect(action, &QAction::triggered, this, [this, encoding] { logic_.SetEncoding(HighlightedEntries(), encoding); });
    }

    const QString add_group = UiText("KeysMagPage", "32809", "增加用户组");
    for (QMenu* menu : {group_menu_, tree_menu_})
        connect(Command(menu, "addGroupAction", 32809, add_group), &QAction::triggered, this,
                &CKeysMagPage::OnAddGroup);
    connect(Command(group_menu_, "renameGroupAction", 32810, UiText("KeysMagPage", "32810", "修改用户组")),
            &QAction::triggered, this, &CKeysMagPage::OnRenameGroup);
    connect(Command(group_menu_, "deleteGroupAction", 32811, UiText("KeysMagPage", "32811", "删除用户组")),
            &QAction::triggered, this, &CKeysMagPage::OnDeleteGroup);
    for (QMenu* menu : {group_menu_, tree_menu_})
        connect(Command(menu, "generateAction", 1094, generate), &QAction::triggered, this, &CKeysMagPage::GenerateKey);

    for (QMenu* menu : {group_menu_, tree_menu_})
        connect(Command(menu, "importAction", 1126, import), &QAction::triggered, this, &CKeysMagPage::ImportFiles);
    for (QMenu* menu : {empty_menu_, group_menu_, tree_menu_})
        connect(Command(menu, "pasteAction", 1119, paste), &QAction::triggered, this, &CKeysMagPage::ImportClipboard);
    // Must come after the encoding actions exist, because BuildExportMenus places its key-menu
    // actions relative to them.
    BuildExportMenus();
}

void CKeysMagPage::BuildExportMenus() {
    // Key menu entries go before the separator of the encodings.
    const QList<QAction*> key_actions = key_menu_->actions();
    // The action just before the first encoding action is the separator added ahead of them.
    // Key-menu actions are inserted before it, so exports and backups sit above that separator.
    QAction* before_encodings = key_actions.at(key_actions.indexOf(encodings_->actions().front()) - 1);
    const auto add = [&](QMenu* menu, const char* name, int id, const QString& text) {
        // The other menus simply append, in the order of the calls.
        if (menu != key_menu_) return Command(menu, name, id, text);
        QAction* action = Tagged(new QAction(text, menu), name, id);
        menu->insertAction(before_encodings, action);
        return action;
    };
    const struct {
        const char* name;
        int id;
        const char* text;
        int mode;
    } exports[] = {
        {"exportPublicAction", 1089, "导出公钥", EXPORT_PUBLIC},
        {"exportSecretAction", 1085, "导出私钥", EXPORT_SECRET},
        {"exportPairsAction", 1122, "导出密钥对", EXPORT_PAIRS},
    };
    for (const auto& e : exports) {
        const int mode = e.mode;
        connect(add(key_menu_, e.name, e.id, UiText("KeysMagPage", std::to_string(e.id).c_str(), e.text)),
                &QAction::triggered, this, [this, mode] {
                    // Public export has its own call. The secret and pair modes share
                    // ExportSecretKeys, which receives the mode.
                    if (mode == EXPORT_PUBLIC)
                        export_.ExportPublicKeys(HighlightedEntries());
                    else
                        export_.ExportSecretKeys(HighlightedEntries(), mode);
                });
    }
    // In the group menu 1095, 1089 and 1116 are the group's backups.
    const struct {
        const char* name;
        int id;
        const char* text;
        int kind;
        bool key_menu;
    } backups[] = {
        {"backupGroupPublicAction", 1095, "备份该组公钥", BACKUP_GROUP_PUBLIC, false},
        {"backupGroupSecretAction", 1089, "备份该组私钥", BACKUP_GROUP_SECRET, false},
        {"backupGroupAction", 1116, "备份该组密钥(含私钥)", BACKUP_GROUP, false},
        {"backupAllAction", 1130, "备份所有密钥(含私钥)", BACKUP_ALL, true},
        {"backupAllPublicAction", 1131, "备份所有公钥", BACKUP_ALL_PUBLIC, true},
        {"backupAllSecretAction", 1127, "备份所有私钥", BACKUP_ALL_SECRET, true},
    };
    for (const auto& b : backups) {
        const int kind = b.kind;
        const QString text = UiText("KeysMagPage", ("Backup" + std::to_string(b.id)).c_str(), b.text);
        for (QMenu* menu : {key_menu_, group_menu_}) {
            // The group backups appear only in the group menu, and the all-keys backups appear in
            // both menus.
            if (menu == key_menu_ && !b.key_menu) continue;
            connect(add(menu, b.name, b.id, text), &QAction::triggered, this,
                    [this, kind] { export_.Backup(kind, menu_group_); });
        }
    }
    connect(add(key_menu_, "copyPublicAction", 1124, UiText("KeysMagPage", "1124", "复制所选公钥")),
            &QAction::triggered, this, [this] { export_.CopyPublicKeysToClipboard(HighlightedEntries()); });
    connect(add(key_menu_, "pasteAction", 1119, UiText("KeysMagPage", "Menu1119", "粘帖密钥")), &QAction::triggered,
            this, &CKeysMagPage::ImportClipboard);
}

void CKeysMagPage::ImportFiles() {
    // A new CKeyImport is built for each call from the page's logic, prompter, host and import UI.
    CKeyImport(logic_, prompter_, host_, *import_ui_).ImportFiles();
    tree_->expandAll();
}

void CKeysMagPage::ImportClipboard() {
    CKeyImport(logic_, prompter_, host_, *import_ui_).ImportClipboard();
    tree_->expandAll();
}

void CKeysMagPage::GenerateKey() {
    // Does nothing while keygen_ui_ is null.
    if (keygen_ui_) logic_.GenerateKey(*keygen_ui_);
}

void CKeysMagPage::ShowListMenu(const QPoint& pos) {
    const QModelIndex at = list_->indexAt(pos);
    KeyEntry* entry = at.isValid() ? list_model_->EntryAt(sort_model_->mapToSource(at).row()) : nullptr;
    // A click below the last row, or on a row with no entry, opens the menu for empty space.
    if (!entry) {
        empty_menu_->popup(list_->viewport()->mapToGlobal(pos));
        return;
    }
    // Marks the clicked entry's current encoding in the key menu.
    for (QAction* a : encodings_->actions()) a->setChecked(a->data().toInt() == entry->encoding);
    // Saved so the properties and description actions can find the key again after the menu
    // closes.
    menu_key_id_ = entry->key_id;
    key_menu_->popup(list_->viewport()->mapToGlobal(pos));
}

void CKeysMagPage::ShowTreeMenu(const QPoint& pos) {
    // The clicked item is chosen first, as a click would.
    const QModelIndex at = tree_->indexAt(pos);
    if (at.isValid()) tree_->setCurrentIndex(at);
    const bool on_group = tree_model_->IsGroupItem(at);
    // 0 when the click was not on a group item.
    menu_group_ = on_group ? GroupTreeModel::GroupIdAt(at) : 0;
    (on_group ? group_menu_ : tree_menu_)->popup(tree_->viewport()->mapToGlobal(pos));
}

void CKeysMagPage::OnAddGroup() {
    if (const GroupEntry* added = groups_.AddGroup()) {
        // The tree model is updated only when AddGroup returns a new group. The root is expanded
        // so the new item is visible.
        tree_model_->InsertGroup(*added);
        tree_->expand(tree_model_->RootIndex());
    }
}

void CKeysMagPage::OnRenameGroup() {
    // The group is looked up again by the id saved when the menu opened, and the tree is renamed
    // only after the store accepts the name.
    GroupEntry* group = store_.GroupEntryById(menu_group_);
    if (group && groups_.RenameGroup(group)) tree_model_->RenameGroup(group->group_id, group->name);
}

void CKeysMagPage::OnDeleteGroup() {
    const int id = menu_group_;
    // The tree item is removed only when DeleteGroup reports success.
    if (groups_.DeleteGroup(store_.GroupEntryById(id))) tree_model_->RemoveGroup(id);
}

void CKeysMagPage::OnEditDescription() {
    KeyEntry* key = store_.FindKey(menu_key_id_);
    // The row is redrawn only when the description actually changed.
    if (key && groups_.EditDescription(key)) list_model_->UpdateRows({key});
}

void CKeysMagPage::ShowProperties(KeyEntry* entry) {
    logic_.ShowProperties(entry, *properties_ui_);
}

void CKeysMagPage::OnSelectionChanged() {
    const std::vector<KeyEntry*> highlighted = HighlightedEntries();
    // Makes the ticks match the highlighted rows by clearing every tick and then ticking the
    // highlighted rows. syncing_ keeps OnCheckChanged from turning these SetChecked calls back
    // into selection changes.
    if (!syncing_) {
        syncing_ = true;
        std::vector<KeyEntry*> unticked;
        for (KeyEntry* e : list_model_->Entries())
            if (list_model_->IsChecked(e)) unticked.push_back(e);
        list_model_->SetChecked(unticked, false);
        list_model_->SetChecked(highlighted, true);
        syncing_ = false;
    }
    // The status text is updated even during a sync. Example: three highlighted rows show
    // SelectionCountText's text for three keys.
    host_.SetStatusText(KeyPageLogic::SelectionCountText(highlighted));
}

void CKeysMagPage::OnCheckChanged(KeyEntry* entry, bool checked) {
    const int row = list_model_->RowOf(entry);
    // Ignores entries not in the table and changes made while syncing.
    if (row < 0 || syncing_) return;
    syncing_ = true;
    const QModelIndex index = sort_model_->mapFromSource(list_model_->index(row, 0));
    // Selects or deselects only this row, without clearing the others, so ticking adds to the
    // selection.
    list_->selectionModel()->select(index, (checked ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                                               QItemSelectionModel::Rows);
    syncing_ = false;
}

void CKeysMagPage::OnGroupChosen(const QModelIndex& index) {
    // Changes made by SelectGroup are skipped, because SelectGroup tells the logic itself.
    if (syncing_) return;
    logic_.ShowGroup(GroupTreeModel::GroupIdAt(index));
}

void CKeysMagPage::OnKeysDropped(const QStringList& fingerprints, int group_id) {
    // Taken before the rows go: moving shows the target group afresh.
    const std::vector<KeyEntry*> entries = list_model_->EntriesOf(fingerprints);
    // When the move is refused, the tree's current group stays as it was.
    if (!logic_.MoveToGroup(entries, group_id)) return;
    SelectGroup(group_id);
}

void CKeysMagPage::SelectGroup(int group_id) {
    const QModelIndex index = tree_model_->IndexOfGroup(group_id);
    // An unknown group id changes nothing.
    if (!index.isValid()) return;
    syncing_ = true;
    // syncing_ keeps OnGroupChosen from showing the group a second time.
    tree_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    syncing_ = false;
    logic_.SetShownGroup(group_id);
}

void CKeysMagPage::SelectCheckedRows() {
    QItemSelection selection;
    for (KeyEntry* e : list_model_->CheckedEntries()) {
        // Each ticked entry's model row is mapped to its sorted row before being added to the
        // selection.
        const QModelIndex index = sort_model_->mapFromSource(list_model_->index(list_model_->RowOf(e), 0));
        selection.select(index, index);
    }
    // syncing_ makes OnSelectionChanged skip clearing and re-ticking these same rows.
    syncing_ = true;
    list_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    syncing_ = false;
}

std::vector<KeyEntry*> CKeysMagPage::HighlightedEntries() const {
    std::vector<KeyEntry*> rows;
    // Rows are walked in sorted display order, so results follow the current sort. isRowSelected
    // with an empty parent checks top-level row r.
    for (int r = 0; r < sort_model_->rowCount(); ++r) {
        const QModelIndex index = sort_model_->index(r, 0);
        if (list_->selectionModel()->isRowSelected(r, {}))
            rows.push_back(list_model_->EntryAt(sort_model_->mapToSource(index).row()));
    }
    return rows;
}

void CKeysMagPage::LayOut() {
    const int total = splitter_->width() - splitter_->handleWidth();
    // Nothing happens before the splitter has a usable width.
    if (total <= 0) return;
    const int tree_width = static_cast<int>(total * tree_share_);
    // Example: a 1003-pixel splitter with a 3-pixel handle and tree_share_ of 0.25 gives 250 and
    // 750.
    splitter_->setSizes({tree_width, total - tree_width});
}
