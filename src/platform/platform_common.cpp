// The host services that read the same on every host, compiled into every build beside the
// host's own file.

#include "platform.h"

#include <cstdarg>
#include <cstdio>

std::string fold_ascii(std::string text) {
    for (char& c : text) {
        c = fold_ascii(c);
    }
    return text;
}

int remove_file(const char* name) {
    return std::remove(name);
}

void print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    (void)std::vprintf(format, args);
    va_end(args);
    (void)std::fflush(stdout); // a transcript line that cannot be shown cannot be reported
}

void print_error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    (void)std::vfprintf(stderr, format, args);
    va_end(args);
    (void)std::fflush(stderr); // nothing is left to tell a message that cannot be shown
}
