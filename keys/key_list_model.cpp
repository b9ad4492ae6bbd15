/*
 * Presents the key entries owned elsewhere as a flat table for a view. rows_ maps each entry to
 * its row, and each entry also stores that row in list_index. checked_ holds fingerprints, falling
 * back to the key id, so checks survive ClearRows and reloads. names_ caches decoded user ids
 * lazily and drops an entry's name on UpdateRows. SortRole gives raw numbers or texts, which
 * KeyListSortModel compares through a Chinese collator. Drags carry the distinct fingerprints, one
 * per line.
 */
#include "key_list_model.h"

#include <QIcon>
#include <QMimeData>
#include <algorithm>

#include "key.h"
#include "key_page_logic.h"
#include "key_store.h"
#include "key_texts.h"
#include "ui_text.h"

namespace {

// Titles and widths as "title,width;..."; the widths after creation differ.
QStringList ColumnTitles() {
    // Each column's title is the part before its comma: "密匙编号,80" gives "密匙编号". The widths in this
    // text are not used here.
    const QString header = QString::fromUtf8(GetUiText(
        "KeysMagPage", "ListHeader",
        "用户标识(Ctrl或Shift+左键组选 点栏头排序),300;密匙编号,80;密匙类型,80;密匙长度,80;加密算法,80;"
        "有效性,80;主观信任,80;生成日期,100;密钥说明,100"));
    QStringList titles;
    for (const QString& column : header.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        titles << column.section(QLatin1Char(','), 0, 0);
    return titles;
}

QString Fingerprint(const KeyEntry& entry) {
    // Without a fingerprint the key id stands in, so checks and drags still name the key.
    return QString::fromStdString(entry.fingerprint.empty() ? entry.key_id : entry.fingerprint);
}

QString Utf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

KeyListModel::KeyListModel(QObject* parent)
    : QAbstractTableModel(parent),
      titles_(ColumnTitles()),
      key_icon_(QIcon(QStringLiteral(":/icons/key.svg"))),
      pair_icon_(QIcon(QStringLiteral(":/icons/key-pair.svg"))) {}

int KeyListModel::ColumnWidth(int column) {
    static const int widths[COLUMN_COUNT] = {300, 80, 80, 80, 80, 80, 80, 100, 200};
    // Any column outside the table gets 80.
    return column >= 0 && column < COLUMN_COUNT ? widths[column] : 80;
}

void KeyListModel::ClearRows() {
    beginResetModel();
    // Entries may outlive the list, so their list_index is reset first. checked_ is kept on
    // purpose, so checks come back with the same keys after a reload.
    for (KeyEntry* e : entries_) e->list_index = -1;
    entries_.clear();
    rows_.clear();
    names_.clear();
    endResetModel();
}

void KeyListModel::AppendRows(const std::vector<KeyEntry*>& entries) {
    if (entries.empty()) return;
    const int first = static_cast<int>(entries_.size());
    // New rows follow the existing ones. With 5 rows and 3 entries, rows 5..7 are announced, and
    // the entries get list_index 5, 6 and 7.
    beginInsertRows({}, first, first + static_cast<int>(entries.size()) - 1);
    for (KeyEntry* e : entries) {
        e->list_index = static_cast<int>(entries_.size());
        rows_.insert(e, e->list_index);
        entries_.push_back(e);
    }
    endInsertRows();
}

void KeyListModel::UpdateRows(const std::vector<KeyEntry*>& entries) {
    for (KeyEntry* e : entries) {
        // Dropping the cached name makes DisplayText decode it again. Entries without a row change
        // nothing else.
        names_.remove(e);
        const int row = RowOf(e);
        if (row >= 0) emit dataChanged(index(row, 0), index(row, COLUMN_COUNT - 1));
    }
}

int KeyListModel::rowCount(const QModelIndex& parent) const {
    // A flat table: any valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

int KeyListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : COLUMN_COUNT; }

QVariant KeyListModel::data(const QModelIndex& index, int role) const {
    const KeyEntry* entry = EntryAt(index.row());
    // EntryAt already rejects rows out of range, including those of an invalid index.
    if (!entry || !index.isValid()) return {};
    switch (role) {
    case Qt::DisplayRole: return DisplayText(*entry, index.column());
    case Qt::DecorationRole:
        if (index.column() != COL_USER_ID) return {};
        return entry->has_secret ? pair_icon_ : key_icon_;
    case Qt::CheckStateRole:
        if (index.column() != COL_USER_ID) return {};
        return IsChecked(entry) ? Qt::Checked : Qt::Unchecked;
    case SortRole: return SortValue(*entry, index.column());
    // The entry leaves as a plain void pointer, so readers must cast it back to KeyEntry*.
    case EntryRole: return QVariant::fromValue(static_cast<void*>(const_cast<KeyEntry*>(entry)));
    default: return {};
    }
}

QVariant KeyListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= COLUMN_COUNT) return {};
    // A header text with fewer titles than columns leaves the rest empty.
    if (role == Qt::DisplayRole) return section < titles_.size() ? titles_[section] : QString();
    return {};
}

Qt::ItemFlags KeyListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // Every valid cell can be dragged; only the user id cell has a box.
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    if (index.column() == COL_USER_ID) f |= Qt::ItemIsUserCheckable;
    return f;
}

bool KeyListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    KeyEntry* entry = EntryAt(index.row());
    if (!entry || role != Qt::CheckStateRole || index.column() != COL_USER_ID) return false;
    const bool checked = value.toInt() == Qt::Checked;
    // An unchanged state counts as handled but gives no signal and no callback.
    if (checked == IsChecked(entry)) return true;
    SetChecked({entry}, checked);
    // Only changes made through the view reach on_check_changed; direct SetChecked calls do not.
    if (on_check_changed) on_check_changed(entry, checked);
    return true;
}

QStringList KeyListModel::mimeTypes() const { return {QString::fromLatin1(k_key_rows_mime)}; }

QMimeData* KeyListModel::mimeData(const QModelIndexList& indexes) const {
    QStringList fingerprints;
    // A selected row arrives once per column, so fingerprints are kept distinct: one row selected
    // across 9 columns gives one line.
    for (const QModelIndex& i : indexes)
        if (const KeyEntry* e = EntryAt(i.row()); e && !fingerprints.contains(Fingerprint(*e)))
            fingerprints << Fingerprint(*e);
    // With no known rows there is no data, and so nothing to drag.
    if (fingerprints.isEmpty()) return nullptr;
    auto* mime = new QMimeData;
    mime->setData(QString::fromLatin1(k_key_rows_mime), fingerprints.join(QLatin1Char('\n')).toLatin1());
    return mime;
}

KeyEntry* KeyListModel::EntryAt(int row) const {
    return row >= 0 && row < static_cast<int>(entries_.size()) ? entries_[static_cast<size_t>(row)] : nullptr;
}

// Entries not in the list give -1.
int KeyListModel::RowOf(const KeyEntry* entry) const { return rows_.value(entry, -1); }

std::vector<KeyEntry*> KeyListModel::EntriesOf(const QStringList& fingerprints) const {
    const QSet<QString> wanted(fingerprints.begin(), fingerprints.end());
    std::vector<KeyEntry*> found;
    // Walking entries_ keeps list order; unknown fingerprints are skipped.
    for (KeyEntry* e : entries_)
        if (wanted.contains(Fingerprint(*e))) found.push_back(e);
    return found;
}

bool KeyListModel::IsChecked(const KeyEntry* entry) const { return entry && checked_.contains(Fingerprint(*entry)); }

void KeyListModel::SetChecked(const std::vector<KeyEntry*>& entries, bool checked) {
    int first = -1, last = -1;
    for (KeyEntry* e : entries) {
        if (!e) continue;
        if (checked)
            checked_.insert(Fingerprint(*e));
        else
            checked_.remove(Fingerprint(*e));
        const int row = RowOf(e);
        // An entry without a row still changes checked_; it just adds no row to the signal.
        if (row < 0) continue;
        first = first < 0 ? row : std::min(first, row);
        last = std::max(last, row);
    }
    // A single signal spans the lowest to the highest changed row: rows 2 and 7 signal rows 2..7
    // of the user id column.
    if (first >= 0) emit dataChanged(index(first, COL_USER_ID), index(last, COL_USER_ID), {Qt::CheckStateRole});
}

std::vector<KeyEntry*> KeyListModel::CheckedEntries() const {
    std::vector<KeyEntry*> checked;
    for (KeyEntry* e : entries_)
        if (IsChecked(e)) checked.push_back(e);
    return checked;
}

QVariant KeyListModel::DisplayText(const KeyEntry& entry, int column) const {
    switch (column) {
    case COL_USER_ID: {
        auto it = names_.find(&entry);
        // Filled from a const method, hence names_ is mutable; UpdateRows empties an entry's slot.
        if (it == names_.end()) it = names_.insert(&entry, Utf8(KeyPageLogic::ShownUserId(entry)));
        return *it;
    }
    case COL_KEY_ID: return Utf8(ShortKeyIdText(entry.key_id));
    case COL_TYPE: return Utf8(entry.type_text);
    case COL_LENGTH: return Utf8(entry.length_text);
    case COL_ALGORITHM: return Utf8(entry.algorithm_text);
    case COL_VALIDITY: return Utf8(entry.validity_text);
    case COL_TRUST: return Utf8(entry.trust_text);
    case COL_CREATED: return Utf8(entry.created_text);
    case COL_DESCRIPTION: return Utf8(entry.description);
    default: return {};
    }
}

QVariant KeyListModel::SortValue(const KeyEntry& entry, int column) const {
    const engine_key* key = entry.engine_key;
    const engine_subkey* primary = key && !key->keys.empty() ? &key->keys.front() : nullptr;
    switch (column) {
    // A boolean, which lessThan reads as 0 or 1, so ascending puts public keys before key pairs.
    case COL_TYPE: return entry.has_secret;
    case COL_LENGTH:
        // The primary key's length first, the last subkey's after it.
        return primary ? qlonglong(primary->length) * 100000 + key->keys.back().length : qlonglong(0);
    // Validity is taken from the first user id; an entry without a key or a user id sorts as 0.
    case COL_VALIDITY: return key && !key->uids.empty() ? key->uids.front().validity : 0;
    case COL_TRUST: return key ? key->ownertrust : 0;
    case COL_CREATED: return primary ? qlonglong(primary->created) : qlonglong(0);
    default: return DisplayText(entry, column);
    }
}

KeyListSortModel::KeyListSortModel(QObject* parent) : QSortFilterProxyModel(parent), collator_(QLocale(QLocale::Chinese, QLocale::China)) {
    // Numeric mode orders "2" before "10"; case is ignored.
    collator_.setNumericMode(true);
    collator_.setCaseSensitivity(Qt::CaseInsensitive);
    setSortRole(KeyListModel::SortRole);
}

bool KeyListSortModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const QVariant a = left.data(sortRole());
    const QVariant b = right.data(sortRole());
    // If either side is text, both are compared through the collator; otherwise both are read as
    // 64-bit numbers, and booleans give 0 or 1.
    if (a.typeId() == QMetaType::QString || b.typeId() == QMetaType::QString)
        return collator_.compare(a.toString(), b.toString()) < 0;
    return a.toLongLong() < b.toLongLong();
}
