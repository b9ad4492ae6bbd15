// CMainDlg (102): the main window: the page icon list, the four pages with
// the key page above the others, the status bar, the start-up timers and
// the closing of the program.
#pragma once

#include <QWidget>
#include <array>
#include <functional>

#include "status_sink.h"

class MainDlgHost;
class QLabel;
class QListWidget;
class QProgressBar;
class QSplitter;
class QTimer;

class CMainDlg : public QWidget, public StatusSink {
public:
    enum Page { PAGE_KEYS = 0, PAGE_SIGN = 1, PAGE_FILE = 2, PAGE_TEXT = 3, PAGE_COUNT = 4 };

    // Reads the page and the placement of the last run and arms the start-up
    // timer; the pages come later through SetPages.
    explicit CMainDlg(MainDlgHost& host, QWidget* parent = nullptr);

    // The window takes the pages as children and shows the current page.
    // set_keys_alone tells the key page whether it fills the area alone.
    void SetPages(QWidget* keys, std::function<void(bool)> set_keys_alone, QWidget* sign, QWidget* file,
                  QWidget* text);
    void ShowPage(int index);
    int CurrentPage() const { return current_; }

    void SetStatusText(const std::string& text) override;
    void SetProgress(int percent) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildPageList();
    QWidget* BuildStatusBar();
    void RestorePlacement();
    void SavePlacement() const;
    void ApplyLayout();
    void OnStartupTimer();

    MainDlgHost& host_;
    int current_ = PAGE_KEYS;
    bool starting_ = false;  // the start-up sequence is running
    bool closed_ = false;
    QListWidget* page_list_;
    QSplitter* page_area_;
    std::array<QWidget*, PAGE_COUNT> pages_{};
    std::function<void(bool)> set_keys_alone_;
    QLabel* status_text_;
    QProgressBar* progress_;
    QTimer* startup_timer_;
    QTimer* load_timer_;
};
