/*
 * A frameless splash window sizes itself to an SVG picture, or to a fixed fallback size with a
 * flat colour when the picture cannot be loaded, and centres itself on the primary screen's
 * available area. A hidden label only stores the status text and the rectangle for it. SetStatus
 * changes that text and repaints at once, and paintEvent reads both back to draw the text in white
 * over the picture's bottom strip.
 */
#include "start_dlg.h"

#include <QGuiApplication>
#include <QLabel>
#include <QColor>
#include <QPainter>
#include <QScreen>
#include <QSvgRenderer>

#include "dialog_controls.h"

namespace {

// The picture's size when it cannot be loaded.
constexpr QSize kFallbackSize(480, 300);
// The status rectangle: the picture keeps a dark strip free at its bottom,
// where the text is drawn in white.
constexpr int kStatusMargin = 16;
constexpr int kStatusHeight = 38;
constexpr QColor kStatusColor(255, 255, 255);
constexpr QColor kFallbackColor(27, 63, 107);

}  // namespace

CStartDlg::CStartDlg(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint) {
    Tagged(this, "CStartDlg", 190);
    picture_ = new QSvgRenderer(QStringLiteral(":/pictures/start.svg"), this);
    // An unloadable picture gives the window the fixed 480 by 300 size, and the fallback colour
    // stands in for the picture in paintEvent.
    const QSize size = picture_->isValid() ? picture_->defaultSize() : kFallbackSize;
    setFixedSize(size);

    status_ = Tagged(new QLabel(UiText("StartDlgMsg", "0", "正在启动应用程序,请稍侯..."), this),
                     "statusStatic", 1098);
    // With the 480 by 300 fallback, the status rectangle is x 16, y 262, width 448 and height 38.
    status_->setGeometry(kStatusMargin, size.height() - kStatusHeight, size.width() - 2 * kStatusMargin,
                         kStatusHeight);
    // Kept hidden so that the text is drawn only by paintEvent, in kStatusColor.
    status_->hide();

    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void CStartDlg::SetStatus(const QString& text) {
    status_->setText(text);
    // Unlike update, repaint paints before it returns, so the new text is on screen even before
    // the caller pumps events.
    repaint();
}

QString CStartDlg::Status() const { return status_->text(); }

void CStartDlg::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (picture_->isValid()) {
        picture_->render(&painter, rect());
    } else {
        painter.fillRect(rect(), kFallbackColor);
    }
    painter.setPen(kStatusColor);
    painter.drawText(status_->geometry(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, status_->text());
}
