// CStartDlg (190): the picture with one status line shown while the start-up
// sequence runs.
#pragma once

#include <QWidget>

class QLabel;
class QSvgRenderer;

class CStartDlg : public QWidget {
public:
    explicit CStartDlg(QWidget* parent = nullptr);

    // Stores the text and repaints at once; the caller keeps the events
    // flowing (PumpWait).
    void SetStatus(const QString& text);
    QString Status() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSvgRenderer* picture_;
    // Hidden: holds the text and gives the rectangle it is drawn in.
    QLabel* status_;
};
