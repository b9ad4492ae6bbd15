/*
 * Builds a modal Qt message box from a flags word and returns the answer the user gave. The high
 * nibble of flags picks the icon and the low nibble picks the button set. The clicked button is
 * mapped back to an answer code, and NegativeAnswer(flags) is returned when no mapped button was
 * clicked.
 */
#include "message_box.h"

#include <QIcon>
#include <QMessageBox>
#include <QPushButton>
#include <map>

namespace {

QMessageBox::Icon BoxIcon(unsigned flags) {
    // Only the icon bits are compared, so button bits such as BOX_OK do not disturb the match. An
    // unlisted value gives no icon.
    switch (flags & 0xf0) {
    case BOX_ICON_ERROR: return QMessageBox::Critical;
    case BOX_ICON_QUESTION: return QMessageBox::Question;
    case BOX_ICON_WARNING: return QMessageBox::Warning;
    case BOX_ICON_INFO: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

}  // namespace

int ShowMessageBox(QWidget* parent, const std::string& text, const std::string& caption, unsigned flags) {
    QMessageBox box(parent);
    box.setObjectName(QStringLiteral("messageBox"));
    box.setWindowTitle(QString::fromStdString(caption));
    box.setText(QString::fromStdString(text));
    box.setIcon(BoxIcon(flags));
    box.setWindowIcon(QIcon(QStringLiteral(":/icons/app.svg")));
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    std::map<QAbstractButton*, int> answers;
    const auto add = [&](const char* label, QMessageBox::ButtonRole role, int answer) {
        QPushButton* button = box.addButton(QString::fromUtf8(label), role);
        answers[button] = answer;
        return button;
    };
    // Any button value other than yes/no or OK/cancel gives a single OK button, which is also the
    // escape button.
    switch (flags & 0x0f) {
    case BOX_YES_NO:
        box.setDefaultButton(add("是(&Y)", QMessageBox::YesRole, ANSWER_YES));
        box.setEscapeButton(add("否(&N)", QMessageBox::NoRole, ANSWER_NO));
        break;
    case BOX_OK_CANCEL:
        box.setDefaultButton(add("确定", QMessageBox::AcceptRole, ANSWER_OK));
        box.setEscapeButton(add("取消", QMessageBox::RejectRole, ANSWER_CANCEL));
        break;
    default:
        box.setEscapeButton(add("确定", QMessageBox::AcceptRole, ANSWER_OK));
        break;
    }
    box.exec();
    // A box closed without a mapped button gives no entry in answers, so the negative answer for
    // these flags is returned.
    const auto clicked = answers.find(box.clickedButton());
    return clicked == answers.end() ? NegativeAnswer(flags) : clicked->second;
}

