/*
 * Keeps a two-level Qt item model: one root item holding k_all_groups under GroupIdRole, and one
 * child per contact group holding its id. Fill rebuilds the whole tree. InsertGroup, RenameGroup
 * and RemoveGroup each patch a single child, found by the linear scan in IndexOfGroup. Key rows
 * dragged onto a group arrive as newline-separated fingerprints in the k_key_rows_mime format.
 * dropMimeData passes them to on_keys_dropped rather than adding rows.
 */
#include "group_tree_model.h"

#include <QIcon>
#include <QMimeData>

#include "key_list_model.h"
#include "key_page_logic.h"
#include "key_store.h"
#include "ui_text.h"

namespace {

// Names are stored in UTF-8.
QString ShownName(const std::string& name) {
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

QStandardItem* GroupItem(const GroupEntry& group) {
    auto* item = new QStandardItem(QIcon(QStringLiteral(":/icons/group.svg")), ShownName(group.name));
    item->setEditable(false);
    item->setDragEnabled(false);
    // Only groups with a positive id take drops, which matches the GroupIdAt(parent) > 0 test in
    // canDropMimeData.
    item->setDropEnabled(group.group_id > 0);
    item->setData(group.group_id, GroupTreeModel::GroupIdRole);
    return item;
}

}  // namespace

GroupTreeModel::GroupTreeModel(QObject* parent) : QStandardItemModel(parent) {}

void GroupTreeModel::Fill(const std::vector<GroupEntry*>& groups) {
    clear();
    auto* root = new QStandardItem(QString::fromUtf8(GetUiText("KeysMagPage", "Root", "用户组")));
    root->setEditable(false);
    root->setDropEnabled(false);
    root->setData(k_all_groups, GroupIdRole);
    for (const GroupEntry* g : groups) root->appendRow(GroupItem(*g));
    appendRow(root);
}

void GroupTreeModel::InsertGroup(const GroupEntry& group) {
    // item(0) is the root; before Fill there is none and the insert is skipped.
    if (QStandardItem* root = item(0)) root->appendRow(GroupItem(group));
}

void GroupTreeModel::RenameGroup(int group_id, const std::string& name) {
    if (QStandardItem* group = itemFromIndex(IndexOfGroup(group_id))) group->setText(ShownName(name));
}

void GroupTreeModel::RemoveGroup(int group_id) {
    const QModelIndex group = IndexOfGroup(group_id);
    if (group.isValid()) removeRow(group.row(), group.parent());
}

QModelIndex GroupTreeModel::RootIndex() const { return index(0, 0); }

bool GroupTreeModel::IsGroupItem(const QModelIndex& index) const {
    return index.isValid() && index.parent() == RootIndex();
}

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
    // An index without the role, such as the root or an invalid index, gives k_all_groups, so it
    // never passes the positive-id drop test.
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
    // Each line of the payload is one fingerprint; empty lines, such as one after a trailing
    // newline, are skipped.
    const QStringList fingerprints = QString::fromLatin1(data->data(QString::fromLatin1(k_key_rows_mime)))
                                         .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The page moves the keys; no rows move between the models.
    if (on_keys_dropped) on_keys_dropped(fingerprints, GroupIdAt(parent));
    // The drop counts as accepted even when no callback is set.
    return true;
}
