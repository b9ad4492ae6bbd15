/*
 * Formats each message printf-style and writes it to standard output.
 */
#include "diag.h"

#include <cstdarg>
#include <cstdio>

void pgp_log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
}
