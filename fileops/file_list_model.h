// The file list of the file page and the sign page: one row per file with
// its kind, the outcome of its last operation and a check box that marks
// the rows a batch takes.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <string>
#include <vector>

#include "file_rows.h"

class FileListModel : public QAbstractTableModel, public FileRows {
public:
    enum Column {
        COL_KIND_TEXT, COL_STATUS, COL_PATH, COL_TARGET, COL_REMARK, COL_KIND, COL_SPARE, COLUMN_COUNT,
    };

    // section: "DEngPageLst" or "SignVerifyPageLst", where the titles live.
    explicit FileListModel(const char* section, QObject* parent = nullptr);

    static int ColumnWidth(int column);

    int RowCount() const override;
    std::string Path(int row) const override;
    std::string Kind(int row) const override;
    bool Checked(int row) const override;
    std::string Target(int row) const override;
    void AppendRow(const std::string& path, const std::string& kind) override;
    void SetResult(int row, const std::string& status, const std::string& target,
                   const std::string& remark) override;
    void Clear() override;
    void RemoveRows(std::vector<int> rows) override;

    void SetChecked(int row, bool checked);
    // Every row checked, one change signal.
    void CheckAll();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

private:
    struct Row {
        std::string path;  // bytes as given
        std::string kind;
        std::string status, target, remark;
        bool checked = true;
    };
    bool Valid(int row) const { return row >= 0 && row < static_cast<int>(rows_.size()); }

    std::vector<Row> rows_;
    QStringList titles_;
};
