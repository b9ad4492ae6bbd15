/*
 * Builds the file page: a combo box for the encryption kind, an armor check box and a
 * delete-source check box in one control row, followed by the page's command buttons and its list
 * menu. CBatchPage supplies the list, the buttons and the command helpers. StartOptions reads the
 * three controls each time a batch starts.
 */
#include "file_deng_page.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QMenu>

#include "widget_tags.h"

namespace {

constexpr const char* kSection = "FileDEngPage";

}  // namespace

CFileDEngPage::CFileDEngPage(BatchPageParts parts, QWidget* parent)
    : CBatchPage(BATCH_FILE_PAGE, kSection, "DEngPageLst", parts, parent),
      kind_(Tagged(new QComboBox(this), "kindBox", 1120)),
      armor_(ArmorCheck("加密文件保存为文本")),
      delete_source_(Tagged(new QCheckBox(UiText(kSection, "1090", "删除源文件"), this), "deleteSourceCheck", 1090)) {
    setObjectName(QStringLiteral("fileDEngPage"));
    setProperty("uiId", 204);
    kind_->addItems({UiText("EngType", "1", "密码加密"), UiText("EngType", "2", "公钥加密"),
                     UiText("EngType", "3", "签名加密(私钥+公钥)")});
    // The second of the three kinds is preselected. StartOptions passes the combo box index as
    // engineKind, so changing the order of these items changes the kind that a batch gets.
    kind_->setCurrentIndex(1);
    kind_->view()->setMinimumWidth(120);

    QHBoxLayout* row = ControlRow();
    row->addWidget(kind_);
    row->addWidget(armor_);
    row->addWidget(delete_source_);
    row->addStretch(1);
    CommandButtons("encryptButton", "加密", "decryptButton", "解密");
    BuildMenu();
}

void CFileDEngPage::BuildMenu() {
    // Separators split the list menu into groups: the common commands, choosing and running,
    // packing, add-and-act, and selection.
    QMenu* menu = Tagged(ListMenu(), "fileMenu", 220);
    AddCommands();
    menu->addSeparator();
    ChooseAndStartCommand("decryptItemsAction", 32823, "32823", "解密文件项", "ChooseDecrypt", "选择解密文件", false,
                          true);
    ChooseAndStartCommand("encryptItemsAction", 32830, "32830", "加密文件项", "ChooseData", "选择数据文件", true, false);
    StartCommand("encryptAction", 32820, "32820", "执行加密", true, false);
    StartCommand("decryptAction", 32833, "32833", "执行解密", false, true);
    menu->addSeparator();
    PackFileCommands(menu);
    menu->addSeparator();
    AddAndActMenu(UiText("SelfDef", "32822", "加密"), UiText("SelfDef", "32832", "解密"));
    menu->addSeparator();
    SelectAndClearCommands();
}

BatchStartOptions CFileDEngPage::StartOptions() const {
    BatchStartOptions start;
    start.engineKind = kind_->currentIndex();
    start.armor = armor_->isChecked();
    start.deleteSource = delete_source_->isChecked();
    return start;
}
