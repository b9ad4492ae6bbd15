/*
 * A frameless tool window with a 32-pixel icon beside a stretching text label, framed by a plain
 * box. ShowWait shows, hides or retitles it by mode.
 */
#include "wait_dlg.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>

#include "dialog_controls.h"

CWaitDlg::CWaitDlg(QWidget* parent) : QFrame(parent, Qt::Tool | Qt::FramelessWindowHint) {
    Tagged(this, "CWaitDlg", 228);
    auto* icon = Tagged(new QLabel(this), "iconStatic");
    icon->setPixmap(QIcon(QStringLiteral(":/icons/wait.svg")).pixmap(32, 32));
    icon->setFixedSize(32, 32);
    text_ = Tagged(new QLabel(UiText("WaitDlg", "1140", "程序正在退出,请等待  。。。"), this), "waitStatic", 1140);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    layout->addWidget(icon);
    layout->addWidget(text_, 1);
    // Without a frame of its own the window needs an edge.
    setFrameStyle(QFrame::Box | QFrame::Plain);
}

void CWaitDlg::ShowWait(int mode, const QString& text) {
    if (mode == 1) {
        show();
        raise();
        // Mode 1 keeps the current text when it is given an empty one.
        if (!text.isEmpty()) text_->setText(text);
    } else if (mode == 2) {
        hide();
    } else {
        // Unlike mode 1, an empty text here blanks the label.
        text_->setText(text);
    }
}

QString CWaitDlg::Text() const { return text_->text(); }
