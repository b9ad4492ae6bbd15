// A pause that keeps the windows alive: the start-up sequence waits this way
// so its status stays painted.
#pragma once

// Dispatches events until more than ms milliseconds have passed, sleeping in
// the event wait in between. An application exit requested meanwhile ends
// the pause early and still ends the main loop once control returns there.
// False when the pause was ended so (the application is ending).
bool PumpWait(int ms);

// Handles the events waiting now except user input: the windows stay
// painted while the GUI thread works, and no click starts a second command
// inside the one running.
void PumpPainting();
