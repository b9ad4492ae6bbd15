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
};
