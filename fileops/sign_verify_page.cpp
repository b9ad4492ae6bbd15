#include "sign_verify_page.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>

#include "widget_tags.h"

namespace {

constexpr const char* kSection = "SignVerifyPage";

}  // namespace

CSignVerifyPage::CSignVerifyPage(BatchPageParts parts, QWidget* parent)
    : CBatchPage(BATCH_SIGN_PAGE, "SignVerifyPageLst", parts, parent),
      type_(Tagged(new QComboBox(this), "typeBox", 1120)),
      armor_(Tagged(new QCheckBox(UiText(kSection, "1097", "签名文件保存为文本"), this), "armorCheck", 1097)),
      zip_(Tagged(new QCheckBox(UiText(kSection, "1125", "签名打包"), this), "zipCheck", 1125)),
      delete_option_(Tagged(new QComboBox(this), "deleteBox", 1129)) {
    setObjectName(QStringLiteral("signVerifyPage"));
    setProperty("uiId", 197);
    type_->addItems({UiText("SignType", "1", "密文签名"), UiText("SignType", "2", "分离签名"),
                     UiText("SignType", "3", "明文签名")});
    type_->setCurrentIndex(1);
    delete_option_->addItems({QString(), QStringLiteral("删除目标(签名)"), QStringLiteral("删除目标和源"),
                              QStringLiteral("删除源")});
    const BatchPageOptions& options = Logic().options();
    armor_->setChecked(options.armor);
    zip_->setChecked(options.zip);
    delete_option_->setCurrentIndex(options.deleteOption);
    delete_option_->setEnabled(options.zip);
    connect(armor_, &QCheckBox::clicked, this, [this](bool on) { Logic().SetArmor(on); });
    connect(zip_, &QCheckBox::clicked, this, [this](bool on) {
        Logic().SetZip(on);
        delete_option_->setEnabled(on);
    });
    connect(delete_option_, &QComboBox::activated, this, [this](int index) { Logic().SetDeleteOption(index); });

    QHBoxLayout* row = ControlRow();
    row->addWidget(type_);
    row->addWidget(armor_);
    row->addWidget(zip_);
    row->addWidget(delete_option_);
    row->addStretch(1);
    QPushButton* sign = Button("signButton", 1094, UiText(kSection, "1094", "签名"));
    QPushButton* verify = Button("verifyButton", 1096, UiText(kSection, "1096", "验证"));
    QPushButton* choose = Button("chooseButton", 1095, UiText(kSection, "1095", "选择文件"));
    StopButton();
    QPushButton* clear = Button("clearButton", 1110, UiText(kSection, "1110", "清空"));
    for (QWidget* w : {static_cast<QWidget*>(sign), static_cast<QWidget*>(verify), static_cast<QWidget*>(choose),
                       static_cast<QWidget*>(clear)})
        GreyWhileRunning(w);
    connect(sign, &QPushButton::clicked, this, [this] { StartBatch(true, false); });
    connect(verify, &QPushButton::clicked, this, [this] { StartBatch(false, true); });
    connect(choose, &QPushButton::clicked, this,
            [this] { ChooseFiles(UiText("SignVerifyPageMsg", "Choose", "选择文件"), false); });
    connect(clear, &QPushButton::clicked, this, &CSignVerifyPage::ClearList);
    BuildMenu();
}

void CSignVerifyPage::BuildMenu() {
    QMenu* menu = Tagged(ListMenu(), "signMenu", 203);
    QAction* add1 = MenuCommand(menu, "addFilesAction", 32791, UiText("SelfDef", "32791", "增加文件项(1)"));
    QAction* add2 = MenuCommand(menu, "addPathsAction", 32807, UiText("SelfDef", "32807", "增加文件项(2)"));
    QAction* remove = MenuCommand(menu, "removeAction", 32778, UiText("SelfDef", "32778", "删除选中项"));
    menu->addSeparator();
    QAction* sign_items = MenuCommand(menu, "signItemsAction", 32830, UiText("SelfDef", "32830s", "签名文件项"));
    QAction* verify_items = MenuCommand(menu, "verifyItemsAction", 32823, UiText("SelfDef", "32823s", "验证文件项"));
    QAction* sign = MenuCommand(menu, "signAction", 32819, UiText("SelfDef", "32819", "执行签名"));
    QAction* verify = MenuCommand(menu, "verifyAction", 32831, UiText("SelfDef", "32831", "执行验证"));
    QAction* force = MenuCommand(menu, "forceVerifyAction", 32834, UiText("SelfDef", "32834", "强制验证"));
    menu->addSeparator();
    // Enabled only with a selection once the packaging exists.
    PackagingCommand(menu, "packSourcesAction", 32824, UiText("SelfDef", "32824", "打包选中源"));
    PackagingCommand(menu, "packTargetsAction", 32815, UiText("SelfDef", "32815", "打包选中目标"));
    PackagingCommand(menu, "packBothAction", 32814, UiText("SelfDef", "32814", "打包选中源及目标"));
    PackagingCommand(menu, "packFilesAction", 32816, UiText("SelfDef", "32816", "打包文件"));
    PackagingCommand(menu, "packFolderAction", 32817, UiText("SelfDef", "32817", "打包文件夹"));
    menu->addSeparator();
    AddAndActMenu(UiText("SelfDef", "32822s", "签名"), UiText("SelfDef", "32832s", "验证"));
    menu->addSeparator();
    SelectAndClearCommands();
    for (QAction* a : {add1, add2, remove, sign_items, verify_items, sign, verify, force}) GreyWhileRunning(a);

    const QString choose = UiText("SignVerifyPageMsg", "Choose", "选择文件");
    connect(add1, &QAction::triggered, this, [this, choose] { ChooseFiles(choose, false); });
    connect(add2, &QAction::triggered, this, &CSignVerifyPage::AddByPicker);
    connect(remove, &QAction::triggered, this, &CSignVerifyPage::RemoveSelected);
    connect(sign_items, &QAction::triggered, this,
            [this] { ChooseAndStart(UiText("SignVerifyPageMsg", "ChooseData", "选择数据文件"), true, false); });
    connect(verify_items, &QAction::triggered, this,
            [this] { ChooseAndStart(UiText("SignVerifyPageMsg", "ChooseSig", "选择签名文件"), false, true); });
    connect(sign, &QAction::triggered, this, [this] { StartBatch(true, false); });
    connect(verify, &QAction::triggered, this, [this] { StartBatch(false, true); });
    connect(force, &QAction::triggered, this, [this] { StartBatch(false, true, true); });
}

BatchStartOptions CSignVerifyPage::StartOptions() const {
    BatchStartOptions start;
    start.sigType = type_->currentIndex();
    start.armor = armor_->isChecked();
    start.zip = zip_->isChecked();
    start.deleteOption = delete_option_->currentIndex();
    return start;
}
