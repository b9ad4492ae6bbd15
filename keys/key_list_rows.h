// The rows of the shown key list, as the key page's logic changes them.
#pragma once

#include <vector>

struct KeyEntry;

class KeyListRows {
public:
    virtual ~KeyListRows() = default;
    // Before entries go away: no row may keep one.
    virtual void ClearRows() = 0;
    virtual void AppendRows(const std::vector<KeyEntry*>& entries) = 0;
    // The entries' texts changed.
    virtual void UpdateRows(const std::vector<KeyEntry*>& entries) = 0;
    // Makes the entry's row the selected one and brings it into view (a
    // view's part; a bare model has no selection).
    virtual void SelectEntry(KeyEntry*) {}
};
