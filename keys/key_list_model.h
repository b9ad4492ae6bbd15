// The key list as a table model over the shown key entries, with check
// boxes kept by fingerprint so they stay with their keys when rows move,
// and a sort proxy that compares raw values.
#pragma once

#include <QAbstractTableModel>
#include <QCollator>
#include <QHash>
#include <QIcon>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QString>
#include <functional>
#include <vector>

#include "key_list_rows.h"

struct KeyEntry;

// The mime type of dragged key rows: their fingerprints, one per line.
inline constexpr const char* k_key_rows_mime = "application/x-pellucor-key-fingerprints";

class KeyListModel : public QAbstractTableModel, public KeyListRows {
public:
    enum Column {
        COL_USER_ID, COL_KEY_ID, COL_TYPE, COL_LENGTH, COL_ALGORITHM,
        COL_VALIDITY, COL_TRUST, COL_CREATED, COL_DESCRIPTION, COLUMN_COUNT,
    };
    // Raw values for sorting; the entry of a row.
    static constexpr int SortRole = Qt::UserRole + 1;
    static constexpr int EntryRole = Qt::UserRole + 2;

    explicit KeyListModel(QObject* parent = nullptr);

    // Width of a column after creation.
    static int ColumnWidth(int column);

    void ClearRows() override;
    void AppendRows(const std::vector<KeyEntry*>& entries) override;
    void UpdateRows(const std::vector<KeyEntry*>& entries) override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

    KeyEntry* EntryAt(int row) const;
    int RowOf(const KeyEntry* entry) const;
    const std::vector<KeyEntry*>& Entries() const { return entries_; }
    // The shown entries with these fingerprints, in list order.
    std::vector<KeyEntry*> EntriesOf(const QStringList& fingerprints) const;

    bool IsChecked(const KeyEntry* entry) const;
    // Ticks or clears the boxes of the entries (one change signal for all).
    void SetChecked(const std::vector<KeyEntry*>& entries, bool checked);
    std::vector<KeyEntry*> CheckedEntries() const;
    // Told after the user ticked or cleared a box.
    std::function<void(KeyEntry*, bool)> on_check_changed;

private:
    QVariant DisplayText(const KeyEntry& entry, int column) const;
    QVariant SortValue(const KeyEntry& entry, int column) const;

    std::vector<KeyEntry*> entries_;
    QHash<const KeyEntry*, int> rows_;
    QSet<QString> checked_;                          // fingerprints
    mutable QHash<const KeyEntry*, QString> names_;  // decoded user ids
    QStringList titles_;
    QIcon key_icon_, pair_icon_;
};

// Sorts on KeyListModel::SortRole: numbers as numbers, texts through the
// Chinese collation.
class KeyListSortModel : public QSortFilterProxyModel {
public:
    explicit KeyListSortModel(QObject* parent = nullptr);

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    QCollator collator_;
};
