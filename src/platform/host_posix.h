#pragma once
// What the POSIX files of the host layer share among themselves. No file outside src/platform
// includes this header.

#include <cstdint>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

#include "file_io.h"
#include "file_stamp.h"

// O_NONBLOCK keeps a FIFO at a listed path from blocking the open; it does nothing to a
// regular file, and anything else is refused right after.
constexpr int input_flags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
constexpr mode_t output_mode = 0666; // the umask takes away what the user does not want

// The identity of the file that `info` describes.
file_identity identity_of(const struct stat& info);

// A file time in nanoseconds since 1970.
int64_t nanoseconds_of(const timespec& time);

// Whether a failed lstat or stat found nothing there (or a link's target is missing), rather
// than being kept from looking.
bool found_nothing(int error);

// `fd` (opened with input_flags, so possibly still non-blocking) when it is open on a regular
// file, its stamp from the same look stored in `stamp` when given; otherwise closes it and
// returns -1. A negative `fd` gives -1.
int keep_if_regular(int fd, file_stamp* stamp = nullptr);

// The stamp of the file that `info` describes.
file_stamp stamp_of(const struct stat& info);

// Whether `path` lies inside the working directory, by the real paths of both; its real path
// below the working directory goes to `relative` when given. With `may_be_itself`, the working
// directory itself counts as inside too (for a link to a folder, such as `self -> .`).
bool lies_beneath_working_directory(const char* path, std::string* relative = nullptr,
                                    bool may_be_itself = false);
