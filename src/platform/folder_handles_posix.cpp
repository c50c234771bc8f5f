// Folder handles and temp files for writing below a folder, on POSIX hosts.

#include "folder_handles.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host_common.h"
#include "host_posix.h"
#include "interrupt_state.h"

namespace {

// Folders below DIR are opened as folders only, never through a link at their own name.
constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC;
constexpr int folder_at_flags = folder_flags | O_NOFOLLOW;
constexpr mode_t folder_mode = 0777; // the umask takes away what the user does not want
constexpr int temp_flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
// A temp file name is tried again with new random digits only while the name is taken; with 64
// random bits a second try is already a rarity, so this bound only stops a file system that
// answers EEXIST to everything.
constexpr int max_temp_name_attempts = 1000;

// What the temp file calls learnt or counted on the way; the main thread's alone.
struct temp_state {
    uint64_t name_count;  // names drawn without the kernel's randomness, so that they differ
    int can_name_unnamed; // whether /proc/self/fd is there: 1, 0, or -1 = not looked yet
};
temp_state temps = {0, -1};

// Writes a fresh temp name into temp->name: the process id, which no other running process
// has, and 64 random bits, which no leftover of an earlier one is likely to share. Only a
// name that is complete may be seen by the handler, so is_named goes to 0 first and is set by
// the caller once the name is written.
void choose_temp_name(temp_file* temp) {
    temp->is_named = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    uint64_t random = 0;
    if (getentropy(&random, sizeof random) != 0) {
        // Without the kernel's randomness, names still differ from try to try.
        random =
            (++temps.name_count * 0x9E3779B97F4A7C15u) ^ static_cast<uint64_t>(std::time(nullptr));
    }
    (void)std::snprintf(temp->name, sizeof temp->name, ".patchinfo-%ld-%016llx.tmp",
                        static_cast<long>(getpid()),
                        static_cast<unsigned long long>(random)); // at most 43 bytes
}

// Marks temp->name complete for the handler. It is set before the name is created: the name is
// fresh, so a file that has it can only be this process's, and a signal right after the
// creation finds it to remove.
void mark_named(temp_file* temp) {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    temp->is_named = 1;
}

// Creates the temp file under a fresh name, trying again while the name is taken.
int create_named_temp(temp_file* temp) {
    for (int attempt = 0; attempt < max_temp_name_attempts; ++attempt) {
        choose_temp_name(temp);
        mark_named(temp);
        const int fd = openat(temp->folder_fd, temp->name, temp_flags, output_mode);
        if (fd >= 0) {
            temp->fd = fd;
            return 0;
        }
        temp->is_named = 0;
        if (errno != EEXIST) {
            return -1;
        }
    }
    return -1;
}

#if defined(O_TMPFILE)
// Whether an O_TMPFILE file can get a name: linkat needs its /proc/self/fd path, since linking
// the handle itself (AT_EMPTY_PATH) takes a privilege that a user lacks.
bool can_name_unnamed_files() {
    if (temps.can_name_unnamed < 0) {
        temps.can_name_unnamed = access("/proc/self/fd", F_OK) == 0 ? 1 : 0;
    }
    return temps.can_name_unnamed == 1;
}

// Gives an O_TMPFILE file a fresh name in its folder. linkat never replaces a name, so the file
// cannot be linked straight over an existing target: it takes a fresh name here, and
// rename_temp() then moves it over the target in one step, as a named temp file is.
int link_unnamed_temp(temp_file* temp) {
    char path[64];
    (void)std::snprintf(path, sizeof path, "/proc/self/fd/%d", temp->fd); // always fits
    for (int attempt = 0; attempt < max_temp_name_attempts; ++attempt) {
        choose_temp_name(temp);
        mark_named(temp);
        if (linkat(AT_FDCWD, path, temp->folder_fd, temp->name, AT_SYMLINK_FOLLOW) == 0) {
            return 0;
        }
        temp->is_named = 0;
        if (errno != EEXIST) {
            return -1;
        }
    }
    return -1;
}
#endif

// Gives the temp file the name `name` unless something has that name: in one step where the
// kernel and the file system know RENAME_NOREPLACE, else by a hard link, which cannot replace
// a name either, and the removal of the temp name.
int rename_without_replacing(temp_file* temp, const char* name) {
#if defined(RENAME_NOREPLACE)
    errno = EINVAL;
    if (!temp_seam.refuse_rename_noreplace &&
        renameat2(temp->folder_fd, temp->name, temp->folder_fd, name, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return -1;
    }
#endif
    if (linkat(temp->folder_fd, temp->name, temp->folder_fd, name, 0) != 0) {
        return -1;
    }
    // The file has its final name; a temp name that stays leaves only a stray temp file.
    (void)unlinkat(temp->folder_fd, temp->name, 0);
    return 0;
}

} // namespace

temp_faults temp_seam = {false, false};

int open_folder(const char* name) {
    return open(name, folder_flags);
}

int open_folder_at(int folder_fd, const char* name) {
    return openat(folder_fd, name, folder_at_flags);
}

int kind_at(int folder_fd, const char* name) {
    struct stat info {};
    if (fstatat(folder_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? at_absent : -1;
    }
    const mode_t type = info.st_mode & S_IFMT;
    return type == S_IFREG                      ? at_file
           : type == S_IFDIR                    ? at_folder
           : type == S_IFLNK                    ? at_link
           : type == S_IFIFO                    ? at_fifo
           : type == S_IFCHR || type == S_IFBLK ? at_device
           : type == S_IFSOCK                   ? at_socket
                                                : at_other;
}

int make_folder_at(int folder_fd, const char* name) {
    return mkdirat(folder_fd, name, folder_mode);
}

int remove_folder_at(int folder_fd, const char* name) {
    return unlinkat(folder_fd, name, AT_REMOVEDIR);
}

int create_temp_at(int folder_fd, temp_file* temp) {
    start_temp(folder_fd, temp);
    interrupt.temp = temp;
#if defined(O_TMPFILE)
    // A file without a name needs no clean-up if the process dies, even of SIGKILL. Some file
    // systems refuse O_TMPFILE (EOPNOTSUPP, or EISDIR from kernels that predate it): those get
    // a named temp file instead.
    if (can_name_unnamed_files() && !temp_seam.refuse_unnamed) {
        temp->fd = openat(folder_fd, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, output_mode);
        if (temp->fd >= 0) {
            return 0;
        }
    }
#endif
    if (create_named_temp(temp) != 0) {
        const int error = errno;
        interrupt.temp = nullptr;
        errno = error;
        return -1;
    }
    return 0;
}

int close_temp(temp_file* temp) {
    int status = 0;
#if defined(O_TMPFILE)
    if (temp->is_named == 0) {
        status = link_unnamed_temp(temp);
    }
#endif
    const int closed = close(temp->fd);
    const int error = errno;
    temp->fd = -1;
    if (status != 0 || closed != 0) {
        discard_temp(temp);
        errno = error;
        return -1;
    }
    return 0;
}

int rename_temp(temp_file* temp, const char* name, bool may_replace) {
    const int status = may_replace ? renameat(temp->folder_fd, temp->name, temp->folder_fd, name)
                                   : rename_without_replacing(temp, name);
    if (status != 0) {
        const int error = errno;
        discard_temp(temp);
        errno = error;
        return -1;
    }
    temp->is_named = 0;
    interrupt.temp = nullptr;
    return 0;
}

void discard_temp(temp_file* temp) {
    if (temp->fd >= 0) {
        (void)close(temp->fd); // the file is removed next; what it held no longer matters
        temp->fd = -1;
    }
    if (temp->is_named != 0) {
        (void)unlinkat(temp->folder_fd, temp->name, 0); // a failure leaves only a stray temp
        temp->is_named = 0;
    }
    if (interrupt.temp == temp) {
        interrupt.temp = nullptr;
    }
}
