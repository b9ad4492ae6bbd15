// What every dialog of the application shares: controls carry the id of
// the original as objectName plus a "uiId" property.
#pragma once

#include <QString>
#include <QWidget>
#include <initializer_list>

class QCheckBox;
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

// Password edits masked with '*' while the box is not ticked.
void MaskUntilTicked(QCheckBox* show, std::initializer_list<QLineEdit*> edits);
