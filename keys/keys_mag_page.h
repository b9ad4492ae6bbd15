// The key page: contact groups on the left, the key list on the right, the
// commands that exist so far above them and in the list's context menus.
#pragma once

#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "group_commands.h"
#include "key_choice.h"
#include "key_export.h"
#include "key_list_rows.h"
#include "key_page_logic.h"
#include "qt_export_ui.h"

class CKeyStore;
class GroupTreeModel;
class KeyCaches;
class KeyGenUi;
class KeyImportUi;
class KeyListModel;
class KeyListSortModel;
class KeyPageHost;
class KeyPropertiesUi;
class Prompter;
class QAction;
class QActionGroup;
class QMenu;
class QSplitter;
class QTableView;
class QtPrompter;
class QTreeView;
struct KeyEntry;

class CKeysMagPage : public QWidget, public KeyChoice, private KeyListRows, private GroupUi {
public:
    // windows shows the page's file and password dialogs; it must outlive
    // the page.
    CKeysMagPage(CKeyStore& store, KeyCaches& caches, Prompter& prompter, KeyPageHost& host, QtPrompter& windows,
                 QWidget* parent = nullptr);
    ~CKeysMagPage() override;

    // Fills the list once the start-up is done; false when the build failed.
    bool InitialLoad();
    // Shows the command buttons (true) or hides them.
    void SetAlone(bool alone);
    // The windows of command 1094; without them the command does nothing.
    void SetKeyGenUi(KeyGenUi* ui) { keygen_ui_ = ui; }
    // Dialogs of the key import in place of the page's own (tests).
    void SetKeyImportUi(KeyImportUi* ui) { import_ui_ = ui; }
    // Windows of the key properties in place of the page's own (tests).
    void SetKeyPropertiesUi(KeyPropertiesUi* ui) { properties_ui_ = ui; }
    bool IsBusy() const;
    // The guard other pages share: busy flag and page mutex.
    KeyPageLogic& Logic() { return logic_; }
    // The ticked (or, with highlighted, the selected) rows' keys in list
    // order; pair_keys those with a secret key.
    void SelectedKeys(std::vector<KeyEntry*>& keys, std::vector<KeyEntry*>& pair_keys, bool highlighted) const;

    // The file page and the sign page see the key page through these.
    bool KeyPageBusy() const override { return IsBusy(); }
    void ChosenKeys(std::vector<std::string>& recipients, std::vector<std::string>& signers) override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void ClearRows() override;
    void AppendRows(const std::vector<KeyEntry*>& entries) override;
    void UpdateRows(const std::vector<KeyEntry*>& entries) override;
    void SelectEntry(KeyEntry* entry) override;

    std::optional<std::string> AskNewGroupName() override;
    std::optional<std::string> AskGroupRename(const std::string& old_name) override;
    std::optional<std::string> AskDescription(const std::string& current) override;

    void BuildMenus();
    // The export, copy and backup entries of the key and group menus, and
    // the key menu's paste entry after the copy.
    void BuildExportMenus();
    void GenerateKey();
    void ImportFiles();
    void ImportClipboard();
    void ShowListMenu(const QPoint& pos);
    void ShowTreeMenu(const QPoint& pos);
    void OnAddGroup();
    void OnRenameGroup();
    void OnDeleteGroup();
    void OnEditDescription();
    void ShowProperties(KeyEntry* entry);
    void OnSelectionChanged();
    void OnCheckChanged(KeyEntry* entry, bool checked);
    void OnGroupChosen(const QModelIndex& index);
    void OnKeysDropped(const QStringList& fingerprints, int group_id);
    void SelectGroup(int group_id);
    // Rows selected exactly when their boxes are ticked.
    void SelectCheckedRows();
    std::vector<KeyEntry*> HighlightedEntries() const;
    void LayOut();

    CKeyStore& store_;
    KeyPageHost& host_;
    KeyListModel* list_model_;
    KeyListSortModel* sort_model_;
    GroupTreeModel* tree_model_;
    KeyPageLogic logic_;
    GroupCommands groups_;
    QtExportUi export_ui_;
    CKeyExport export_;
    KeyGenUi* keygen_ui_ = nullptr;
    Prompter& prompter_;
    std::unique_ptr<KeyImportUi> own_import_ui_;
    KeyImportUi* import_ui_;
    std::unique_ptr<KeyPropertiesUi> own_properties_ui_;
    KeyPropertiesUi* properties_ui_;
    QWidget* buttons_ = nullptr;
    QSplitter* splitter_ = nullptr;
    QTreeView* tree_ = nullptr;
    QTableView* list_ = nullptr;
    QMenu* key_menu_ = nullptr;    // 207: on a key row
    QMenu* empty_menu_ = nullptr;  // 231: on empty list space
    QMenu* group_menu_ = nullptr;  // 206: on a group
    QMenu* tree_menu_ = nullptr;   // 208: on the root or empty tree space
    QActionGroup* encodings_ = nullptr;
    // What the open menu was asked on: entries are looked up again when an
    // entry is chosen.
    int menu_group_ = 0;
    std::string menu_key_id_;
    double tree_share_ = 0.25;  // of the width, kept when the splitter moves
    bool syncing_ = false;      // selection and boxes being matched
};
