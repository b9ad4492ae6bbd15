/*
 * Keeps the file rows of a batch page in a vector and shows them to a Qt table view. The FileRows
 * interface lets the batch code read and change the same rows by row number. Every change goes
 * through the matching begin/end calls or a dataChanged signal, so the attached views stay in
 * step. Setters ignore a row number out of range, and getters then return an empty string or
 * false. The check box sits in the kind-text column, and SetResult clears it.
 */
#include "file_list_model.h"

#include <algorithm>

#include "file_class.h"
#include "widget_tags.h"

namespace {

// Paths and results are kept as raw bytes and decoded as UTF-8 only for display; invalid sequences
// become replacement characters.
QString Shown(const std::string& bytes) { return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())); }

}  // namespace

FileListModel::FileListModel(const char* section, QObject* parent) : QAbstractTableModel(parent) {
    // Seven titles, one per Column entry; COL_KIND and COL_SPARE have empty titles.
    titles_ = {
        UiText(section, "1", "文件状态"), UiText(section, "2", "操作状态"),
        UiText(section, "3", "源文件(Ctrl+A全选 Del删除)"), UiText(section, "4", "目标文件"),
        UiText(section, "5", "备注信息"), QString(), QString(),
    };
}

int FileListModel::ColumnWidth(int column) {
    // Indexed by Column; COL_KIND and COL_SPARE get width 0.
    static const int widths[COLUMN_COUNT] = {85, 65, 300, 200, 400, 0, 0};
    return column >= 0 && column < COLUMN_COUNT ? widths[column] : 0;
}

int FileListModel::RowCount() const { return static_cast<int>(rows_.size()); }

std::string FileListModel::Path(int row) const { return Valid(row) ? rows_[static_cast<size_t>(row)].path : std::string(); }

std::string FileListModel::Kind(int row) const { return Valid(row) ? rows_[static_cast<size_t>(row)].kind : std::string(); }

std::string FileListModel::Target(int row) const {
    return Valid(row) ? rows_[static_cast<size_t>(row)].target : std::string();
}

bool FileListModel::Checked(int row) const { return Valid(row) && rows_[static_cast<size_t>(row)].checked; }

void FileListModel::AppendRow(const std::string& path, const std::string& kind) {
    const int at = RowCount();
    beginInsertRows({}, at, at);
    // A new row starts checked, with empty status, target and remark.
    rows_.push_back(Row{path, kind, {}, {}, {}, true});
    endInsertRows();
}

void FileListModel::SetResult(int row, const std::string& status, const std::string& target,
                              const std::string& remark) {
    if (!Valid(row)) return;
    Row& r = rows_[static_cast<size_t>(row)];
    r.status = status;
    r.target = target;
    r.remark = remark;
    r.checked = false;
    // The whole row is signalled, because clearing the check changes the kind-text column as well
    // as the result columns.
    emit dataChanged(index(row, 0), index(row, COLUMN_COUNT - 1));
}

void FileListModel::Clear() {
    if (rows_.empty()) return;
    beginResetModel();
    rows_.clear();
    endResetModel();
}

void FileListModel::SetChecked(int row, bool checked) {
    if (!Valid(row) || rows_[static_cast<size_t>(row)].checked == checked) return;
    rows_[static_cast<size_t>(row)].checked = checked;
    // Only the check state of the kind-text cell changes, so only that cell and role are
    // signalled.
    emit dataChanged(index(row, COL_KIND_TEXT), index(row, COL_KIND_TEXT), {Qt::CheckStateRole});
}

void FileListModel::CheckAll() {
    if (rows_.empty()) return;
    for (Row& r : rows_) r.checked = true;
    emit dataChanged(index(0, COL_KIND_TEXT), index(RowCount() - 1, COL_KIND_TEXT), {Qt::CheckStateRole});
}

void FileListModel::RemoveRows(std::vector<int> rows) {
    // From the bottom up, so the rows still to go keep their numbers.
    std::sort(rows.begin(), rows.end(), std::greater<>());
    // Duplicates are dropped after sorting. For the rows {2, 5, 2} this leaves {5, 2}; without it,
    // the second 2 would remove the row that had moved up into place 2.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (int row : rows) {
        if (!Valid(row)) continue;
        beginRemoveRows({}, row, row);
        rows_.erase(rows_.begin() + row);
        endRemoveRows();
    }
}

int FileListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : RowCount(); }

int FileListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : COLUMN_COUNT; }

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || !Valid(index.row())) return {};
    const Row& r = rows_[static_cast<size_t>(index.row())];
    if (role == Qt::CheckStateRole)
        return index.column() == COL_KIND_TEXT ? QVariant(r.checked ? Qt::Checked : Qt::Unchecked) : QVariant();
    // A tooltip shows the same text as the cell.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    switch (index.column()) {
    // This column shows the class as display text, while COL_KIND shows the raw class string.
    case COL_KIND_TEXT: return QString::fromStdString(FileClassText(r.kind));
    case COL_STATUS: return Shown(r.status);
    case COL_PATH: return Shown(r.path);
    case COL_TARGET: return Shown(r.target);
    case COL_REMARK: return Shown(r.remark);
    case COL_KIND: return Shown(r.kind);
    default: return QString();
    }
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= COLUMN_COUNT)
        return {};
    return titles_[section];
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == COL_KIND_TEXT) f |= Qt::ItemIsUserCheckable;
    return f;
}

bool FileListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::CheckStateRole || index.column() != COL_KIND_TEXT) return false;
    // Any value other than Qt::Checked unchecks the row, and true is returned even when nothing
    // changed.
    SetChecked(index.row(), value.toInt() == Qt::Checked);
    return true;
}
