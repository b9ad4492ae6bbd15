// Where pages and workers report what the program is doing: the main
// window's status line and progress bar. Called on the GUI thread.
#pragma once

#include <string>

class StatusSink {
public:
    virtual ~StatusSink() = default;
    // UTF-8; an empty text clears the status line.
    virtual void SetStatusText(const std::string& text) = 0;
    // 0 to 100.
    virtual void SetProgress(int percent) = 0;
};
