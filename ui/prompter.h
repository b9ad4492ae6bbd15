// Questions for the user, asked from any thread. Logic code talks to the
// user only through a Prompter; the application shows real windows on the
// GUI thread, tests give scripted answers.
#pragma once

#include <string>

// Buttons and icon of a message box, combined with |.
enum box_flags : unsigned {
    BOX_OK = 0x00,
    BOX_OK_CANCEL = 0x01,
    BOX_YES_NO = 0x04,
    BOX_ICON_ERROR = 0x10,
    BOX_ICON_QUESTION = 0x20,
    BOX_ICON_WARNING = 0x30,
    BOX_ICON_INFO = 0x40,
};

// The button that closed a box.
enum box_answer : int {
    ANSWER_OK = 1,
    ANSWER_CANCEL = 2,
    ANSWER_YES = 6,
    ANSWER_NO = 7,
};

class Prompter {
public:
    virtual ~Prompter() = default;

    // A modal message box in front of every window; the pressed button.
    // After Cancel(), and for a box open when it came, the box's negative
    // answer (ANSWER_NO for Yes/No, ANSWER_CANCEL for OK/Cancel, ANSWER_OK
    // for a plain box).
    virtual int Message(const std::string& text, const std::string& caption, unsigned flags) = 0;

    // Shut-down: every question open now or asked later is answered with
    // its negative answer at once, so no worker waits for a window that
    // will never come.
    virtual void Cancel() = 0;
};

// The negative answer of a box with these flags.
inline int NegativeAnswer(unsigned flags) {
    switch (flags & 0x0f) {
    case BOX_YES_NO: return ANSWER_NO;
    case BOX_OK_CANCEL: return ANSWER_CANCEL;
    default: return ANSWER_OK;
    }
}
