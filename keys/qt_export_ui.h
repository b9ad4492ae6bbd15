// The export commands' windows: the save dialog with the key file types,
// the password dialog 117, and events handled between engine runs.
#pragma once

#include <QStringList>

#include "key_export.h"

class QWidget;

class QtExportUi : public ExportUi {
public:
    // The dialogs belong to parent's window.
    explicit QtExportUi(QWidget* parent) : parent_(parent) {}

    std::optional<SaveChoice> AskSaveFile(const std::string& default_name) override;
    std::optional<std::string> AskPassword(const std::string& prompt) override;
    void KeepResponsive() override;

private:
    QWidget* parent_;
};

// The save dialog's file types: "KeysMagPageTMsg" 2 ("description|pattern|"
// pairs) as name filters, in order.
QStringList KeyFileFilters();
