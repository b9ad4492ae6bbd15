// The rows of a batch page's file list, as the page's logic sees them.
#pragma once

#include <string>
#include <vector>

class FileRows {
public:
    virtual ~FileRows() = default;
    virtual int RowCount() const = 0;
    // The file name's bytes, as given.
    virtual std::string Path(int row) const = 0;
    // The file class name, e.g. "SIGNED-DETACH".
    virtual std::string Kind(int row) const = 0;
    virtual bool Checked(int row) const = 0;
    // The target column's text (a path, or an error text).
    virtual std::string Target(int row) const = 0;
    // Appends a checked row showing FileClassText(kind), the path and the
    // kind.
    virtual void AppendRow(const std::string& path, const std::string& kind) = 0;
    // The row's status, target and remark; its check box cleared. Unknown
    // rows are ignored.
    virtual void SetResult(int row, const std::string& status, const std::string& target,
                           const std::string& remark) = 0;
    virtual void Clear() = 0;
    // The rows go; the others move up.
    virtual void RemoveRows(std::vector<int> rows) = 0;
};
