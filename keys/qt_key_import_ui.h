// The import dialogs on Qt: the open-file dialog and password dialog 117.
#pragma once

#include <QStringList>

#include "key_import_ui.h"

class QWidget;

class QtKeyImportUi : public KeyImportUi {
public:
    explicit QtKeyImportUi(QWidget* parent) : parent_(parent) {}
    std::vector<std::string> ChooseImportFiles(const std::string& filters, int& filter, bool& too_many) override;
    bool AskPassword(const std::string& title, const std::string& prompt, std::string& password) override;

    // "name|patterns|...||" as Qt's name filters, "name (pattern pattern)".
    static QStringList NameFilters(const std::string& filters);

private:
    QWidget* parent_;
};
