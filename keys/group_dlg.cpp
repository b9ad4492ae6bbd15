/*
 * Shows a dialog that asks for the name of a new contact group, or for a new name beside the
 * disabled old one when renaming. The constructor builds a form with an old-name row and a
 * new-name row. The old-name row is hidden unless mode is RENAME. accept() closes the dialog only
 * when GroupNameProblem finds nothing wrong with the entry. Otherwise it shows the reason and
 * stays open, and Name() gives the trimmed entry afterwards.
 */
#include "group_dlg.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "dialog_controls.h"
#include "group_commands.h"
#include "message_box.h"
#include "messages.h"

CGroupDlg::CGroupDlg(Mode mode, const std::string& old_name, QWidget* parent) : QDialog(parent) {
    Tagged(this, "CGroupDlg", 209);
    const bool rename = mode == RENAME;
    setWindowTitle(rename ? UiText("GroupDlg", "RenameCaption", "修改组名称") : UiText("GroupDlg", "Caption", "联系人组"));

    name_ = Tagged(new QLineEdit(this), "nameEdit", 1132);
    name_->setMinimumWidth(240);
    auto* name_label = Tagged(new QLabel(rename ? UiText("GroupDlg", "NewName", "新名称")
                                                : UiText("GroupDlg", "1098", "组名称："), this),
                              "nameLabel", 1098);
    auto* old_edit = Tagged(new QLineEdit(QString::fromStdString(old_name), this), "oldNameEdit", 1134);
    old_edit->setEnabled(false);
    auto* old_label = Tagged(new QLabel(UiText("GroupDlg", "OldName", "旧名称"), this), "oldNameLabel", 1044);

    auto* form = new QFormLayout;
    form->addRow(old_label, old_edit);
    form->addRow(name_label, name_);
    // Hides the whole old-name row, its label included, so in ADD mode only the new-name row
    // shows.
    form->setRowVisible(old_edit, rename);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(AcceptRejectRow(this, "GroupDlg", "确定", "返回"));
}

std::string CGroupDlg::Name() const { return TrimmedText(name_->text().toStdString()); }

void CGroupDlg::accept() {
    // The untrimmed text is checked, so GroupNameProblem sees any blanks at the edges; only Name()
    // trims.
    if (const auto problem = GroupNameProblem(name_->text().toStdString()))
        ShowMessageBox(this, *problem, HintCaption(), BOX_OK | BOX_ICON_INFO);
    else
        QDialog::accept();
}
