// The group tree: the root "用户组" and one child per contact group, which
// accept dropped key rows.
#pragma once

#include <QStandardItemModel>
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

struct GroupEntry;

class GroupTreeModel : public QStandardItemModel {
public:
    // The group id of an item; the root carries none.
    static constexpr int GroupIdRole = Qt::UserRole + 1;

    explicit GroupTreeModel(QObject* parent = nullptr);

    // The root and one child per group, in the given order.
    void Fill(const std::vector<GroupEntry*>& groups);
    // A group added, renamed or removed: its item follows.
    void InsertGroup(const GroupEntry& group);
    void RenameGroup(int group_id, const std::string& name);
    void RemoveGroup(int group_id);

    QModelIndex RootIndex() const;
    // A group's own item (not the root).
    bool IsGroupItem(const QModelIndex& index) const;
    QModelIndex IndexOfGroup(int group_id) const;
    // The group of an index; k_all_groups for the root or no index.
    static int GroupIdAt(const QModelIndex& index);

    QStringList mimeTypes() const override;
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

    // Told the fingerprints of rows dropped on a group with a positive id.
    std::function<void(const QStringList& fingerprints, int group_id)> on_keys_dropped;
};
