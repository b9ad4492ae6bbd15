// The reader's messages. The application has no console, so they go to its
// own standard output and never reach a message box.
#pragma once

void pgp_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
