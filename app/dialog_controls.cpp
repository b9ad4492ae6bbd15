#include "dialog_controls.h"

#include "ui_text.h"

QString UiText(const char* section, const char* key, const char* default_text) {
    return QString::fromStdString(GetUiText(section, key, default_text));
}
