// How every window of the application names its controls: the id of the
// original as objectName plus a "uiId" property, and texts looked up by
// section and key.
#pragma once

#include <QString>
#include <QWidget>

#include "ui_text.h"

// Names the widget and gives it its id (0: a control without one).
template <class W>
W* Tagged(W* widget, const char* name, int id = 0) {
    widget->setObjectName(QString::fromLatin1(name));
    if (id) widget->setProperty("uiId", id);
    return widget;
}

// UTF-8 text of a GetUiText default as a QString.
inline QString UiText(const char* section, const char* key, const char* default_text) {
    return QString::fromStdString(GetUiText(section, key, default_text));
}
