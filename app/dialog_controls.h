// What the application's dialogs share besides the tagged controls.
#pragma once

#include <initializer_list>

#include "widget_tags.h"

class QCheckBox;
class QDialog;
class QHBoxLayout;
class QLineEdit;

// The dialog's right-aligned row of button 1 (the default; the dialog's
// accept) and button 2 (reject), their texts from section, keys "1" and "2".
QHBoxLayout* AcceptRejectRow(QDialog* dialog, const char* section, const char* accept_text,
                             const char* reject_text);

// Password edits masked with '*' while the box is not ticked.
void MaskUntilTicked(QCheckBox* show, std::initializer_list<QLineEdit*> edits);
