#pragma once
// What a re-run needs to know of the files it met before: their stamps, and the clock.

#include <cstdint>

#include "file_io.h"

// A run of the newer forms keeps a record of the patch it made, so that the next run can copy
// the entries of the files that have not changed since. These calls tell a file by what it is
// and when it last changed, as precisely as the host keeps it.

// A file's size, its times at full precision, and its identity.
struct file_stamp {
    uint64_t size;
    int64_t modified_ns;    // last change of its bytes, in nanoseconds since 1970 (POSIX st_mtim;
                            // Windows LastWriteTime)
    int64_t changed_ns;     // last change of its bytes or of what the system keeps of it (POSIX
                            // st_ctim; Windows ChangeTime), which no program can set back
    file_identity identity; // what the file is (file_io.h)
};

// The stamp of the open file `fd`. Returns 0, or -1.
[[nodiscard]] int stamp_fd(int fd, file_stamp* stamp);

// The clock that file times are kept by, in nanoseconds since 1970.
[[nodiscard]] int64_t now_ns();
