#include "group_tree_model.h"

#include <QMimeData>

#include "key_list_model.h"
#include "key_page_logic.h"
#include "key_store.h"
#include "resource_icon.h"
#include "ui_text.h"

GroupTreeModel::GroupTreeModel(QObject* parent) : QStandardItemModel(parent) {}

void GroupTreeModel::Fill(const std::vector<GroupEntry*>& groups) {
    clear();
    auto* root = new QStandardItem(QString::fromUtf8(GetUiText("KeysMagPage", "Root", "用户组")));
    root->setEditable(false);
    root->setDropEnabled(false);
    root->setData(k_all_groups, GroupIdRole);
    const QIcon icon = ResourceIcon(QStringLiteral(":/icons/group.svg"));
    for (const GroupEntry* g : groups) {
        auto* item = new QStandardItem(icon, QString::fromUtf8(g->name.c_str()));
        item->setEditable(false);
        item->setDragEnabled(false);
        item->setDropEnabled(g->group_id > 0);
        item->setData(g->group_id, GroupIdRole);
        root->appendRow(item);
    }
    appendRow(root);
}

QModelIndex GroupTreeModel::RootIndex() const { return index(0, 0); }

QModelIndex GroupTreeModel::IndexOfGroup(int group_id) const {
    const QModelIndex root = RootIndex();
    for (int r = 0; r < rowCount(root); ++r) {
        const QModelIndex child = index(r, 0, root);
        if (GroupIdAt(child) == group_id) return child;
    }
    return {};
}

int GroupTreeModel::GroupIdAt(const QModelIndex& index) {
    const QVariant id = index.data(GroupIdRole);
    return id.isValid() ? id.toInt() : k_all_groups;
}

QStringList GroupTreeModel::mimeTypes() const { return {QString::fromLatin1(k_key_rows_mime)}; }

bool GroupTreeModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int row, int column,
                                     const QModelIndex& parent) const {
    // Only onto a group item itself, not between items.
    return data && data->hasFormat(QString::fromLatin1(k_key_rows_mime)) && row < 0 && column < 0 &&
           GroupIdAt(parent) > 0;
}

bool GroupTreeModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                  const QModelIndex& parent) {
    if (!canDropMimeData(data, action, row, column, parent)) return false;
    const QStringList fingerprints = QString::fromLatin1(data->data(QString::fromLatin1(k_key_rows_mime)))
                                         .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The page moves the keys; no rows move between the models.
    if (on_keys_dropped) on_keys_dropped(fingerprints, GroupIdAt(parent));
    return true;
}
