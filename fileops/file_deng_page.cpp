#include "file_deng_page.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>

#include "widget_tags.h"

namespace {

constexpr const char* kSection = "FileDEngPage";

}  // namespace

CFileDEngPage::CFileDEngPage(BatchPageParts parts, QWidget* parent)
    : CBatchPage(BATCH_FILE_PAGE, "DEngPageLst", parts, parent),
      kind_(Tagged(new QComboBox(this), "kindBox", 1120)),
      armor_(Tagged(new QCheckBox(UiText(kSection, "1097", "加密文件保存为文本"), this), "armorCheck", 1097)),
      delete_source_(Tagged(new QCheckBox(UiText(kSection, "1090", "删除源文件"), this), "deleteSourceCheck", 1090)) {
    setObjectName(QStringLiteral("fileDEngPage"));
    setProperty("uiId", 204);
    kind_->addItems({UiText("EngType", "1", "密码加密"), UiText("EngType", "2", "公钥加密"),
                     UiText("EngType", "3", "签名加密(私钥+公钥)")});
    kind_->setCurrentIndex(1);
    kind_->view()->setMinimumWidth(120);
    armor_->setChecked(Logic().options().armor);
    connect(armor_, &QCheckBox::clicked, this, [this](bool on) { Logic().SetArmor(on); });

    QHBoxLayout* row = ControlRow();
    row->addWidget(kind_);
    row->addWidget(armor_);
    row->addWidget(delete_source_);
    row->addStretch(1);
    QPushButton* encrypt = Button("encryptButton", 1094, UiText(kSection, "1094", "加密"));
    QPushButton* decrypt = Button("decryptButton", 1096, UiText(kSection, "1096", "解密"));
    QPushButton* choose = Button("chooseButton", 1095, UiText(kSection, "1095", "选择文件"));
    StopButton();
    QPushButton* clear = Button("clearButton", 1110, UiText(kSection, "1110", "清空"));
    for (QWidget* w : {static_cast<QWidget*>(encrypt), static_cast<QWidget*>(decrypt),
                       static_cast<QWidget*>(choose), static_cast<QWidget*>(clear)})
        GreyWhileRunning(w);
    connect(encrypt, &QPushButton::clicked, this, [this] { StartBatch(true, false); });
    connect(decrypt, &QPushButton::clicked, this, [this] { StartBatch(false, true); });
    connect(choose, &QPushButton::clicked, this,
            [this] { ChooseFiles(UiText("FileDEngPageMsg", "Choose", "选择文件"), false); });
    connect(clear, &QPushButton::clicked, this, &CFileDEngPage::ClearList);
    BuildMenu();
}

void CFileDEngPage::BuildMenu() {
    QMenu* menu = Tagged(ListMenu(), "fileMenu", 220);
    QAction* add1 = MenuCommand(menu, "addFilesAction", 32791, UiText("SelfDef", "32791", "增加文件项(1)"));
    QAction* add2 = MenuCommand(menu, "addPathsAction", 32807, UiText("SelfDef", "32807", "增加文件项(2)"));
    QAction* remove = MenuCommand(menu, "removeAction", 32778, UiText("SelfDef", "32778", "删除选中项"));
    menu->addSeparator();
    QAction* decrypt_items = MenuCommand(menu, "decryptItemsAction", 32823, UiText("SelfDef", "32823", "解密文件项"));
    QAction* encrypt_items = MenuCommand(menu, "encryptItemsAction", 32830, UiText("SelfDef", "32830", "加密文件项"));
    QAction* encrypt = MenuCommand(menu, "encryptAction", 32820, UiText("SelfDef", "32820", "执行加密"));
    QAction* decrypt = MenuCommand(menu, "decryptAction", 32833, UiText("SelfDef", "32833", "执行解密"));
    menu->addSeparator();
    PackagingCommand(menu, "packFilesAction", 32816, UiText("SelfDef", "32816", "打包文件"));
    PackagingCommand(menu, "packFolderAction", 32817, UiText("SelfDef", "32817", "打包文件夹"));
    menu->addSeparator();
    AddAndActMenu(UiText("SelfDef", "32822", "加密"), UiText("SelfDef", "32832", "解密"));
    menu->addSeparator();
    SelectAndClearCommands();
    for (QAction* a : {add1, add2, remove, decrypt_items, encrypt_items, encrypt, decrypt}) GreyWhileRunning(a);

    const QString choose = UiText("FileDEngPageMsg", "Choose", "选择文件");
    connect(add1, &QAction::triggered, this, [this, choose] { ChooseFiles(choose, false); });
    connect(add2, &QAction::triggered, this, &CFileDEngPage::AddByPicker);
    connect(remove, &QAction::triggered, this, &CFileDEngPage::RemoveSelected);
    connect(decrypt_items, &QAction::triggered, this,
            [this] { ChooseAndStart(UiText("FileDEngPageMsg", "ChooseDecrypt", "选择解密文件"), false, true); });
    connect(encrypt_items, &QAction::triggered, this,
            [this] { ChooseAndStart(UiText("FileDEngPageMsg", "ChooseData", "选择数据文件"), true, false); });
    connect(encrypt, &QAction::triggered, this, [this] { StartBatch(true, false); });
    connect(decrypt, &QAction::triggered, this, [this] { StartBatch(false, true); });
}

BatchStartOptions CFileDEngPage::StartOptions() const {
    BatchStartOptions start;
    start.engineKind = kind_->currentIndex();
    start.armor = armor_->isChecked();
    start.deleteSource = delete_source_->isChecked();
    return start;
}
