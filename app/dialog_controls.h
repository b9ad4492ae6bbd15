// What every dialog of the application shares: controls carry the id of
// the original as objectName plus a "uiId" property.
#pragma once

#include <QString>
#include <QWidget>
#include <initializer_list>

class QCheckBox;
class QDialog;
class QHBoxLayout;
class QLineEdit;

// Names the widget and gives it its id (0: a control without one).
template <class W>
W* Tagged(W* widget, const char* name, int id = 0) {
    widget->setObjectName(QString::fromLatin1(name));
    if (id) widget->setProperty("uiId", id);
    return widget;
}

// UTF-8 text of a GetUiText default as a QString.
QString UiText(const char* section, const char* key, const char* default_text);

// The dialog's right-aligned row of button 1 (the default; the dialog's
// accept) and button 2 (reject), their texts from section, keys "1" and "2".
QHBoxLayout* AcceptRejectRow(QDialog* dialog, const char* section, const char* accept_text,
                             const char* reject_text);

// Password edits masked with '*' while the box is not ticked.
void MaskUntilTicked(QCheckBox* show, std::initializer_list<QLineEdit*> edits);
