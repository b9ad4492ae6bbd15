// The application's message box: caption, text, icon and buttons from the
// box flags, in front of every window.
#pragma once

#include <string>

#include "prompter.h"

class QWidget;

// Shows the box and returns the pressed button; closing it gives the
// negative answer of its flags. GUI thread only.
int ShowMessageBox(QWidget* parent, const std::string& text, const std::string& caption, unsigned flags);
