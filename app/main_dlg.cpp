/*
 * Runs the main window: an icon list on the left picks one of four pages shown in a vertical
 * splitter, with a status bar below. The constructor restores the last page and window placement
 * from Settings and starts a 100 ms single-shot timer. When the host's start-up sequence succeeds,
 * a 200 ms timer loads the key page; a failure ends the application. The pages arrive later
 * through SetPages, and ShowPage keeps the list row, title, page visibility and splitter sizes in
 * step. Closing asks the exit question, saves page and placement, then calls the host's Shutdown.
 */
#include "main_dlg.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QScreen>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "config.h"
#include "dialog_controls.h"
#include "log_out_dlg.h"
#include "main_dlg_host.h"

namespace {

struct PageItem {
    const char* key;  // MainDlg text key
    const char* name;
    const char* icon;
};
// Indexed by Page, so the order must match the enum: entry i labels page i.
constexpr PageItem kPageItems[CMainDlg::PAGE_COUNT] = {
    {"1", "密钥管理", ":/icons/page-keys.svg"},
    {"2", "签名验证", ":/icons/page-sign.svg"},
    {"3", "文件加解密", ":/icons/page-file.svg"},
    {"4", "文本加解密", ":/icons/page-text.svg"},
};

// Icon edge in pixels, also the part of a restored window kept inside the work area.
constexpr int kIconSize = 32;
constexpr int kPageListWidth = 96;
constexpr int kPageItemHeight = 64;
constexpr int kSplitterBar = 3;
// Share of the page area the key page keeps above another page.
constexpr double kKeyPageShare = 0.382;
// Show states of the saved placement, as the original wrote them.
constexpr int kShowNormal = 1;
constexpr int kShowMaximized = 3;

int SettingInt(const char* key) { return ParseIniInt(ReadSetting("Settings", key)); }

bool SavePositionOn() { return SettingInt("SavePosition") != 0; }

QRect AvailableGeometry() {
    QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen, placement uses a 1024 x 768 area at the origin.
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

}  // namespace

CMainDlg::CMainDlg(MainDlgHost& host, QWidget* parent) : QWidget(parent, Qt::Window), host_(host) {
    Tagged(this, "CMainDlg", 102);
    setWindowIcon(QIcon(QStringLiteral(":/icons/app.svg")));

    BuildPageList();
    page_area_ = Tagged(new QSplitter(Qt::Vertical, this), "pageArea", 1003);
    page_area_->setHandleWidth(kSplitterBar);
    page_area_->setChildrenCollapsible(false);
    // Its resize events re-run ApplyLayout through eventFilter.
    page_area_->installEventFilter(this);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    body->addWidget(page_list_);
    body->addWidget(page_area_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(body, 1);
    layout->addWidget(BuildStatusBar());

    current_ = SettingInt("CurPageIndex");
    // Any saved index outside 0 to 3 falls back to the key page.
    if (current_ < 0 || current_ >= PAGE_COUNT) current_ = PAGE_KEYS;
    resize(1200, 720);
    RestorePlacement();
    // Before SetPages only the title and list row change: no pages exist yet, and ApplyLayout
    // returns early.
    ShowPage(current_);

    startup_timer_ = Tagged(new QTimer(this), "startupTimer", 1687);
    startup_timer_->setSingleShot(true);
    startup_timer_->setInterval(100);
    connect(startup_timer_, &QTimer::timeout, this, &CMainDlg::OnStartupTimer);
    load_timer_ = Tagged(new QTimer(this), "loadTimer", 1688);
    load_timer_->setSingleShot(true);
    load_timer_->setInterval(200);
    // Armed only by OnStartupTimer after a successful start-up.
    connect(load_timer_, &QTimer::timeout, this, [this] { host_.LoadKeyPage(); });
    startup_timer_->start();
}

void CMainDlg::BuildPageList() {
    page_list_ = Tagged(new QListWidget(this), "pageList", 1031);
    page_list_->setViewMode(QListView::IconMode);
    page_list_->setFlow(QListView::TopToBottom);
    page_list_->setWrapping(false);
    page_list_->setMovement(QListView::Static);
    page_list_->setIconSize(QSize(kIconSize, kIconSize));
    page_list_->setFrameShape(QFrame::NoFrame);
    page_list_->setFixedWidth(kPageListWidth);
    page_list_->setGridSize(QSize(kPageListWidth, kPageItemHeight));
    page_list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    page_list_->setStyleSheet(
        QStringLiteral("QListWidget { background-color: rgb(128,128,128); color: white; padding-top: 8px; }"));
    for (const PageItem& item : kPageItems) {
        auto* entry = new QListWidgetItem(QIcon(QString::fromLatin1(item.icon)),
                                          UiText("MainDlg", item.key, item.name), page_list_);
        // As wide as the column, so icon and name sit centred in it.
        entry->setSizeHint(QSize(kPageListWidth, kPageItemHeight));
        entry->setTextAlignment(Qt::AlignHCenter);
    }
    // Arrow, page and home/end keys are handled in eventFilter.
    page_list_->installEventFilter(this);
    connect(page_list_, &QListWidget::currentRowChanged, this, [this](int row) {
        // Row -1, sent when the selection is cleared, is ignored.
        if (row >= 0) ShowPage(row);
    });
}

QWidget* CMainDlg::BuildStatusBar() {
    auto* bar = Tagged(new QStatusBar(this), "statusBar");
    bar->setMinimumHeight(23);
    auto* product = Tagged(new QLabel(UiText("MainDlg", "0", "Pellucor"), bar), "productPane");
    product->setFixedWidth(100);
    status_text_ = Tagged(new QLabel(bar), "statusPane");
    status_text_->setFixedWidth(300);
    progress_ = Tagged(new QProgressBar(bar), "progressPane");
    progress_->setFixedWidth(300);
    progress_->setRange(0, 100);
    progress_->setValue(0);
    bar->addWidget(product);
    bar->addWidget(status_text_);
    bar->addWidget(progress_);
    return bar;
}

void CMainDlg::SetPages(QWidget* keys, std::function<void(bool)> set_keys_alone, QWidget* sign, QWidget* file,
                        QWidget* text) {
    pages_ = {keys, sign, file, text};
    set_keys_alone_ = std::move(set_keys_alone);
    for (QWidget* page : pages_) page_area_->addWidget(page);
    // Shown again now that the pages exist, so the saved page and its layout take effect.
    ShowPage(current_);
}

void CMainDlg::ShowPage(int index) {
    if (index < 0 || index >= PAGE_COUNT) return;
    current_ = index;
    setWindowTitle(UiText("MainDlg", "0", "Pellucor2.3") + QStringLiteral(" - ") +
                   UiText("MainDlg", kPageItems[index].key, kPageItems[index].name));
    {
        // Blocks currentRowChanged, which would otherwise call ShowPage again.
        const QSignalBlocker quiet(page_list_);
        page_list_->setCurrentRow(index);
    }
    // Starts at PAGE_SIGN: the key page is never hidden, and set_keys_alone_ tells it whether it
    // has the area to itself.
    for (int i = PAGE_SIGN; i < PAGE_COUNT; ++i)
        if (pages_[i]) pages_[i]->setVisible(i == index);
    if (set_keys_alone_) set_keys_alone_(index == PAGE_KEYS);
    ApplyLayout();
}

// The key page fills the area alone, or keeps its top share above the page
// shown with it; redone on every size change.
void CMainDlg::ApplyLayout() {
    // Waits until SetPages has added all four pages.
    if (page_area_->count() != PAGE_COUNT) return;
    const int height = page_area_->height();
    // Pages not shown keep size 0.
    QList<int> sizes(PAGE_COUNT, 0);
    if (current_ == PAGE_KEYS) {
        sizes[PAGE_KEYS] = height;
    } else {
        sizes[PAGE_KEYS] = static_cast<int>(height * kKeyPageShare);
        // Clamped at 0 for an area shorter than the key share plus the bar.
        sizes[current_] = std::max(0, height - sizes[PAGE_KEYS] - kSplitterBar);
    }
    // Brings the bar's visibility up to date first, so the sizes add up.
    page_area_->refresh();
    page_area_->setSizes(sizes);
}

void CMainDlg::SetStatusText(const std::string& text) { status_text_->setText(QString::fromStdString(text)); }

// QProgressBar ignores values outside the 0 to 100 range set above.
void CMainDlg::SetProgress(int percent) { progress_->setValue(percent); }

void CMainDlg::OnStartupTimer() {
    // Makes closeEvent refuse to close while the host runs the sequence.
    starting_ = true;
    const bool ready = host_.RunStartupSequence();
    starting_ = false;
    if (!ready) {
        // exit, not quit: quit would first try to close the windows, and
        // this window would ask its exit question.
        QCoreApplication::exit(0);
        return;
    }
    load_timer_->start();
}

void CMainDlg::RestorePlacement() {
    // Nothing is read when Settings/SavePosition is 0.
    if (!SavePositionOn()) return;
    const int status = SettingInt("FrameStatus");
    const int top = SettingInt("FrameTop");
    const int left = SettingInt("FrameLeft");
    const int bottom = SettingInt("FrameBottom");
    const int right = SettingInt("FrameRight");
    // Any of the five values at -1 leaves the default size and position.
    if (status == -1 || top == -1 || left == -1 || bottom == -1 || right == -1) return;
    const int width = right - left;
    const int height = bottom - top;
    if (width <= 0 || height <= 0) return;
    // Saved relative to the work area; kept at least one icon inside it.
    const QRect avail = AvailableGeometry();
    // Example: a work area at 0,0 that is 1920 wide, with left 1900 and width 800, gives x =
    // clamp(1900, -768, 1888) = 1888, so 32 pixels stay on screen.
    const int x = std::clamp(left + avail.left(), avail.left() + kIconSize - width, avail.right() + 1 - kIconSize);
    const int y = std::clamp(top + avail.top(), avail.top() + kIconSize - height, avail.bottom() + 1 - kIconSize);
    setGeometry(x, y, width, height);
    // Maximized after setGeometry, so the restored rectangle becomes the normal geometry the
    // window returns to.
    if (status == kShowMaximized) setWindowState(Qt::WindowMaximized);
}

void CMainDlg::SavePlacement() const {
    const QRect avail = AvailableGeometry();
    // A maximized window's normal geometry is the size it returns to, which is what
    // RestorePlacement needs.
    const QRect normal = normalGeometry().isValid() ? normalGeometry() : geometry();
    IniWriteInt("Settings", "FrameStatus", isMaximized() ? kShowMaximized : kShowNormal);
    IniWriteInt("Settings", "FrameTop", normal.top() - avail.top());
    IniWriteInt("Settings", "FrameLeft", normal.left() - avail.left());
    // QRect's bottom and right are inclusive, so +1 makes bottom - top the height: a window at top
    // 100 and 720 high has bottom() 819 and saves 820.
    IniWriteInt("Settings", "FrameBottom", normal.bottom() + 1 - avail.top());
    IniWriteInt("Settings", "FrameRight", normal.right() + 1 - avail.left());
}

void CMainDlg::closeEvent(QCloseEvent* event) {
    // Set below before Shutdown, so any close after that is accepted without the question.
    if (closed_) {
        event->accept();
        return;
    }
    // The start-up sequence is still on the stack: shutting down under it
    // would pull the store from beneath it.
    if (starting_ || !AskLogOut(this)) {
        event->ignore();
        return;
    }
    if (SavePositionOn()) SavePlacement();
    // Stored even when SavePosition is off; the constructor reads it back.
    IniWriteInt("Settings", "CurPageIndex", current_);
    closed_ = true;
    // Reached once: closed_ is set first, so later close events skip this path.
    host_.Shutdown();
    event->accept();
}

bool CMainDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == page_area_ && event->type() == QEvent::Resize) {
        ApplyLayout();
    } else if (watched == page_list_ && event->type() == QEvent::KeyPress) {
        int target = -1;
        // Example: on page 0, Up stays on 0; on page 2, PageDown jumps to page 3.
        switch (static_cast<QKeyEvent*>(event)->key()) {
            case Qt::Key_PageUp:
            case Qt::Key_Home: target = PAGE_KEYS; break;
            case Qt::Key_PageDown:
            case Qt::Key_End: target = PAGE_COUNT - 1; break;
            case Qt::Key_Up: target = std::max(current_ - 1, 0); break;
            case Qt::Key_Down: target = std::min(current_ + 1, PAGE_COUNT - 1); break;
            default: return QWidget::eventFilter(watched, event);
        }
        ShowPage(target);
        // Consumed so that the list's own navigation does not move the row as well.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
