// What the key page needs of the application around it.
#pragma once

#include "status_sink.h"

class KeyPageHost : public StatusSink {
public:
    // Progress of a key cache build (keys listed so far, keys expected).
    virtual void KeyCacheProgress(int current, int maximum) = 0;
    // Stops and starts the engine support again (a refresh).
    virtual void RestartEngineSupport() = 0;
    // The user chose to end the program.
    virtual void RequestQuit() = 0;
    // The wait window in front with text / hidden again.
    virtual void ShowWait(const std::string& text) = 0;
    virtual void HideWait() = 0;
    // Keeps the windows alive: handles events for about ms milliseconds.
    // False once the application is ending (it returns at once then).
    virtual bool PumpEvents(int ms) = 0;
};
