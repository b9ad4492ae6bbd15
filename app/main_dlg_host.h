// What the main window asks of the application: the start-up sequence, the
// key page's first load and the shut-down.
#pragma once

class MainDlgHost {
public:
    virtual ~MainDlgHost() = default;
    // Run once from the first timer; false makes the application quit with
    // code 0.
    virtual bool RunStartupSequence() = 0;
    // Run once from the second timer, after a successful start-up.
    virtual void LoadKeyPage() = 0;
    // Called once, after the window has decided to close and saved its state.
    virtual void Shutdown() = 0;
};
