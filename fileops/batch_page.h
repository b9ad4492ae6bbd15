// What the file page and the sign page share on screen: the file list with
// its check boxes beside the run log, the keys and the context menu of the
// list, drops from the file manager, the greying of commands while a batch
// of either page runs, and the reports of the batch runner. Every decision
// is the page logic's.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "batch_page_logic.h"
#include "path_picker_dlg.h"
#include "qt_batch_pages.h"

class FileListModel;
class QAction;
class QCheckBox;
class QHBoxLayout;
class QMenu;
class QPushButton;
class QSplitter;
class QTableView;
class QTextEdit;

class CBatchPage : public QWidget, public BatchPageView {
public:
    // The chosen files' paths (bytes) for an open-file dialog titled title;
    // empty when cancelled.
    using FileChooser = std::function<std::vector<std::string>(const QString& title)>;
    // The path picker's answer, nothing when cancelled.
    using PathAsker = std::function<std::optional<PathPick>()>;

    ~CBatchPage() override;

    BatchPageLogic& Logic() { return *logic_; }
    FileListModel& Rows() { return *rows_; }
    // The log as kept, with its "\r\n" line ends.
    const std::string& LogText() const { return log_text_; }
    // In place of the real dialogs (tests).
    void SetFileChooser(FileChooser chooser) { choose_files_ = std::move(chooser); }
    void SetPathAsker(PathAsker asker) { ask_path_ = std::move(asker); }

    void ShowItemResult(int row, const std::string& status, const std::string& target, const std::string& remark,
                        int opType) override;
    void AppendLog(const std::string& text) override;
    void BatchEnded() override;

protected:
    // section holds the page's texts, section + "Msg" its messages and
    // list_section the column titles.
    CBatchPage(int mode, const char* section, const char* list_section, BatchPageParts parts, QWidget* parent);

    // The page's controls at the moment of a start.
    virtual BatchStartOptions StartOptions() const = 0;

    // The row above the list, for the page's own controls.
    QHBoxLayout* ControlRow() const { return controls_; }
    // Check box 1097, bound to the armor option.
    QCheckBox* ArmorCheck(const char* default_text);
    // The buttons that close the control row: forward 1094, backward 1096,
    // 选择文件 1095, 终止任务 1115 (enabled while this page's batch runs) and
    // 清空 1110.
    void CommandButtons(const char* forward_name, const char* forward_text, const char* backward_name,
                        const char* backward_text);
    QMenu* ListMenu() const { return menu_; }
    QAction* MenuCommand(QMenu* menu, const char* name, int id, const QString& text);
    // 增加文件项(1), 增加文件项(2) and 删除选中项.
    void AddCommands();
    // A menu entry (texts of section "SelfDef") that starts a batch.
    QAction* StartCommand(const char* name, int id, const char* key, const char* text, bool forward, bool backward,
                          bool force_detached = false);
    // A menu entry that empties the list, chooses files in a dialog titled
    // by the page's message title_key and starts a batch with them.
    QAction* ChooseAndStartCommand(const char* name, int id, const char* key, const char* text, const char* title_key,
                                   const char* title, bool forward, bool backward);
    // A packaging command, greyed while a batch runs (and for good without a
    // packager).
    QAction* PackagingCommand(QMenu* menu, const char* name, int id, const QString& text,
                              std::function<void(CPackager&)> run);
    // 打包文件 and 打包文件夹.
    void PackFileCommands(QMenu* menu);
    // Packs the existing sources and/or targets of the selected rows, last
    // row first.
    QAction* PackRowsCommand(QMenu* menu, const char* name, int id, const QString& text, bool sources, bool targets);
    // 添加文件即操作 with its two check-marked switches.
    void AddAndActMenu(const QString& forward_text, const QString& backward_text);
    // 全部选中 and 清空列表.
    void SelectAndClearCommands();

    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPushButton* Button(const char* name, int id, const QString& text);
    // Greyed while a batch of either page runs.
    void GreyWhileRunning(QWidget* control);
    void GreyWhileRunning(QAction* command);
    QString ChooseTitle() const;
    int ChooseFiles(const QString& title, bool clear_first);
    void AddByPicker();
    std::vector<int> SelectedRows() const;
    void RemoveSelected();
    void SelectAndCheckAll();
    void StartBatch(bool forward, bool backward, bool force_detached = false);
    void UpdateCommands();
    void ShowListMenu(const QPoint& pos);
    void LayOut();

    const char* const section_;
    CPackager* const packager_;
    FileListModel* rows_;
    std::unique_ptr<BatchPageLogic> logic_;
    QHBoxLayout* controls_;
    QSplitter* splitter_;
    QTableView* list_;
    QTextEdit* log_;
    QMenu* menu_;
    QPushButton* stop_ = nullptr;
    QAction* add_forward_ = nullptr;
    QAction* add_backward_ = nullptr;
    std::vector<QPointer<QWidget>> running_widgets_;
    std::vector<QPointer<QAction>> running_actions_;
    std::string log_text_;
    FileChooser choose_files_;
    PathAsker ask_path_;
    double list_share_ = 0;  // of the width; 0 until the first layout
};
