/*
 * Builds the sign-and-verify batch page on top of CBatchPage. It holds a row of controls for the
 * signature type, the text armour, packing and the delete choice, plus the sign and verify buttons
 * and the list's context menu. The packing and delete controls start from the page logic's options
 * and write back to them as the user changes them. StartOptions reads all four controls when a
 * batch starts.
 */
#include "sign_verify_page.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QMenu>

#include "widget_tags.h"

namespace {

constexpr const char* kSection = "SignVerifyPage";

}  // namespace

CSignVerifyPage::CSignVerifyPage(BatchPageParts parts, QWidget* parent)
    : CBatchPage(BATCH_SIGN_PAGE, kSection, "SignVerifyPageLst", parts, parent),
      type_(Tagged(new QComboBox(this), "typeBox", 1120)),
      armor_(ArmorCheck("签名文件保存为文本")),
      zip_(Tagged(new QCheckBox(UiText(kSection, "1125", "签名打包"), this), "zipCheck", 1125)),
      delete_option_(Tagged(new QComboBox(this), "deleteBox", 1129)) {
    setObjectName(QStringLiteral("signVerifyPage"));
    setProperty("uiId", 197);
    type_->addItems({UiText("SignType", "1", "密文签名"), UiText("SignType", "2", "分离签名"),
                     UiText("SignType", "3", "明文签名")});
    // Index 1 selects the second of the three listed types, and StartOptions hands the index on
    // unchanged as sigType.
    type_->setCurrentIndex(1);
    // The first entry is blank, so the three choices keep indices 1 to 3, which are the values
    // stored as deleteOption.
    delete_option_->addItems({QString(), QStringLiteral("删除目标(签名)"), QStringLiteral("删除目标和源"),
                              QStringLiteral("删除源")});
    const BatchPageOptions& options = Logic().options();
    zip_->setChecked(options.zip);
    delete_option_->setCurrentIndex(options.deleteOption);
    // The delete choice is enabled only while packing is on, and the clicked handler below keeps
    // that rule.
    delete_option_->setEnabled(options.zip);
    // clicked fires only on user clicks, not on the setChecked above, so loading the options does
    // not write them back.
    connect(zip_, &QCheckBox::clicked, this, [this](bool on) {
        Logic().SetZip(on);
        delete_option_->setEnabled(on);
    });
    // activated fires only on a user's choice, not on the setCurrentIndex above, so the loaded
    // value is not written back either.
    connect(delete_option_, &QComboBox::activated, this, [this](int index) { Logic().SetDeleteOption(index); });

    QHBoxLayout* row = ControlRow();
    row->addWidget(type_);
    row->addWidget(armor_);
    row->addWidget(zip_);
    row->addWidget(delete_option_);
    row->addStretch(1);
    CommandButtons("signButton", "签名", "verifyButton", "验证");
    BuildMenu();
}

void CSignVerifyPage::BuildMenu() {
    QMenu* menu = Tagged(ListMenu(), "signMenu", 203);
    AddCommands();
    menu->addSeparator();
    ChooseAndStartCommand("signItemsAction", 32830, "32830s", "签名文件项", "ChooseData", "选择数据文件", true, false);
    ChooseAndStartCommand("verifyItemsAction", 32823, "32823s", "验证文件项", "ChooseSig", "选择签名文件", false,
                          true);
    StartCommand("signAction", 32819, "32819", "执行签名", true, false);
    StartCommand("verifyAction", 32831, "32831", "执行验证", false, true);
    StartCommand("forceVerifyAction", 32834, "32834", "强制验证", false, true, true);
    menu->addSeparator();
    PackRowsCommand(menu, "packSourcesAction", 32824, UiText("SelfDef", "32824", "打包选中源"), true, false);
    PackRowsCommand(menu, "packTargetsAction", 32815, UiText("SelfDef", "32815", "打包选中目标"), false, true);
    PackRowsCommand(menu, "packBothAction", 32814, UiText("SelfDef", "32814", "打包选中源及目标"), true, true);
    PackFileCommands(menu);
    menu->addSeparator();
    AddAndActMenu(UiText("SelfDef", "32822s", "签名"), UiText("SelfDef", "32832s", "验证"));
    menu->addSeparator();
    SelectAndClearCommands();
}

// Reads the four controls at start time. The type and armour have no handler in this file, so this
// is where their choice reaches the batch.
BatchStartOptions CSignVerifyPage::StartOptions() const {
    BatchStartOptions start;
    start.sigType = type_->currentIndex();
    start.armor = armor_->isChecked();
    start.zip = zip_->isChecked();
    start.deleteOption = delete_option_->currentIndex();
    return start;
}
