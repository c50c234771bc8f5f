// The outputs of a run, their locks and the interrupt clean-up, on POSIX hosts.

#include "outputs.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host_posix.h"
#include "interrupt_state.h"

interrupt_state interrupt = {{nullptr, nullptr}, nullptr, false};

namespace {

// No O_TRUNC: an existing file is emptied only once this run holds it alone. O_NOFOLLOW makes
// a symbolic link at an output name fail the open instead of reaching its target.
constexpr int existing_output_flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC;
constexpr int new_output_flags = existing_output_flags | O_CREAT | O_EXCL;

// Takes an output that was just opened for this run alone: refuses anything but a regular
// file, locks it against other runs before a byte of it changes, and checks that the name
// still leads to it (a run that held it may have removed it meanwhile). Returns output_alone
// when the file is this run's to empty, output_shared when other hard links share it, else -1.
constexpr int output_alone = 0;
constexpr int output_shared = 1;

int hold_output(int fd, const char* name) {
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return -1; // another run holds it
    }
    struct stat opened {};
    struct stat named {};
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || lstat(name, &named) != 0 ||
        named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
        return -1;
    }
    return opened.st_nlink > 1 ? output_shared : output_alone;
}

extern "C" void on_interrupt(int signal_number) {
    for (const std::atomic<output_file*>& guarded : interrupt.outputs) {
        const output_file* output = guarded.load();
        if (output != nullptr) {
            (void)unlink(output->name); // nothing more can be done about a failure here
        }
    }
    temp_file* const temp = interrupt.temp.load();
    if (temp != nullptr && temp->is_named != 0) {
        (void)unlinkat(temp->folder_fd, temp->name, 0);
    }
    // The transcript held so far, after the outputs: a reader that does not read may keep
    // this write waiting, and must not keep the outputs with it.
    const uint32_t from = transcript.written.load();
    const uint32_t to = transcript.size.load();
    if (to > from) {
        (void)write_fd(STDOUT_FILENO, transcript.bytes + from, to - from); // as any print
    }
    // End as the signal would have ended the process, so the shell sees the usual status.
    (void)std::signal(signal_number, SIG_DFL);
    (void)raise(signal_number);
}

// Guards an output from the moment before its file is made or changed: an interrupt then
// removes it. Two outputs at most; the first free place takes it.
void arm_guard(output_file* output) {
    install_interrupt_handler();
    for (std::atomic<output_file*>& guarded : interrupt.outputs) {
        output_file* none = nullptr;
        if (guarded.compare_exchange_strong(none, output)) {
            return;
        }
    }
}

// Stops guarding an output: it is gone, or was never changed.
void disarm_guard(const output_file* output) {
    for (std::atomic<output_file*>& guarded : interrupt.outputs) {
        if (guarded.load() == output) {
            guarded.store(nullptr);
        }
    }
}

// The signals whose default action ends the process and that can be caught: each one, when it
// ends a run, must first remove the outputs being built. SIGXFSZ is missing because
// prepare_process() ignores it; SIGPIPE is skipped as any ignored signal is when
// ignore_closed_reader() came first (patchmaker), and removes patchinfo's temp file otherwise.
constexpr int terminating_signals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1,
    SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS,
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
#if defined(SIGPOLL)
    SIGPOLL,
#endif
#if defined(SIGPWR)
    SIGPWR,
#endif
};

// Installs on_interrupt for a signal that still has its default action. A signal the process
// was started with ignored stays ignored (nohup must keep working), and one that somebody else
// handles, such as a sanitizer's handler for faults, keeps that handler.
void catch_if_default(int signal_number, const struct sigaction& action) {
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
        (current.sa_flags & SA_SIGINFO) == 0) {
        (void)sigaction(signal_number, &action, nullptr); // without it only clean-up is lost
    }
}

} // namespace

void start_holding() {
    struct stat info {};
    transcript.is_terminal = isatty(STDOUT_FILENO) == 1;
    // A file, or a device such as /dev/null that is no terminal, takes a write whole at once.
    transcript.is_regular =
        fstat(STDOUT_FILENO, &info) == 0 &&
        (S_ISREG(info.st_mode) || (S_ISCHR(info.st_mode) && !transcript.is_terminal));
    install_interrupt_handler(); // so that what waits is written when a signal ends the run
    transcript.may_hold = true;
}

void write_held() {
    sigset_t all;
    sigset_t before;
    (void)sigfillset(&all);
    uint32_t written = transcript.written.load();
    const uint32_t size = transcript.size.load();
    while (written < size) {
        if (!transcript.is_regular) {
            // Wait for room with signals let in, so that a reader that does not read never
            // holds a signal back; then a piece a pipe takes whole and at once.
            pollfd room = {STDOUT_FILENO, POLLOUT, 0};
            (void)poll(&room, 1, -1); // the write below tells what matters
        }
        const uint32_t piece =
            transcript.is_regular ? size - written : std::min<uint32_t>(size - written, PIPE_BUF);
        (void)pthread_sigmask(SIG_BLOCK, &all, &before); // cannot fail with these arguments
        ssize_t put = write(STDOUT_FILENO, transcript.bytes + written, piece);
        if (put < 0 && errno == EINTR) {
            put = 0; // nothing was written: tried again
        }
        // A write that fails drops the rest, as print() ignores a failed write.
        written = put < 0 ? size : written + static_cast<uint32_t>(put);
        transcript.written.store(written);
        (void)pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    (void)pthread_sigmask(SIG_BLOCK, &all, &before);
    transcript.size.store(0); // the handler sees written >= size, so writes nothing
    transcript.written.store(0);
    (void)pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void ignore_closed_reader() {
    // Ignored rather than blocked: a blocked one would stay pending, and a later unblock (or a
    // handler installed for it) would still end the run. Cannot fail for a valid signal.
    (void)std::signal(SIGPIPE, SIG_IGN);
}

void install_interrupt_handler() {
    if (interrupt.is_handled) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    (void)sigemptyset(&action.sa_mask);
    for (int signal_number : terminating_signals) {
        catch_if_default(signal_number, action);
    }
#if defined(SIGRTMIN)
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
        catch_if_default(signal_number, action);
    }
#endif
    interrupt.is_handled = true;
}

int create_output(output_file* output) {
    const char* name = output->name;
    int fd = open(name, existing_output_flags);
    int held = -1;
    if (fd < 0 && errno == ENOENT) {
        // Guarded before the file is made, so that an interrupt right after leaves no file.
        arm_guard(output);
        fd = open(name, new_output_flags, output_mode);
        held = fd < 0 ? -1 : hold_output(fd, name);
    } else if (fd >= 0) {
        held = hold_output(fd, name);
        if (held != -1) {
            // Held by this run alone from here, and guarded before a byte of it changes: an
            // interrupt while a large old file is emptied removes it, never leaves it cut short.
            arm_guard(output);
        }
    }
    if (held == output_shared) {
        // Emptying it would empty its other names too: the name gets a new file instead, and
        // the old one, still locked, is let go only once the new one is held.
        const int shared_fd = fd;
        fd = unlink(name) == 0 ? open(name, new_output_flags, output_mode) : -1;
        held = fd < 0 ? -1 : hold_output(fd, name);
        (void)close(shared_fd); // nothing was written through it
    }
    if (held != output_alone || ftruncate(fd, 0) != 0) {
        if (fd >= 0) {
            (void)close(fd); // nothing was written through it
        }
        disarm_guard(output);
        return -1;
    }
    output->fd = fd;
    return 0;
}

int check_output(const char* name) {
    // O_NONBLOCK: a FIFO without a reader fails at once instead of waiting for one.
    const int fd = open(name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT ? 0 : -1;
    }
    struct stat info {};
    const bool is_file = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    (void)close(fd); // nothing was written through it
    return is_file ? 0 : -1;
}

int remove_output(output_file* output) {
    // The name goes while the lock is still held, so that no other run can take the name
    // between the two steps and lose its file; it is no longer guarded once it is gone.
    const int removed = unlink(output->name);
    const bool is_gone = removed == 0 || errno == ENOENT;
    disarm_guard(output);
    (void)close_output(output); // the file is gone or stays behind; the status says which
    return is_gone ? 0 : -1;
}

int close_output(output_file* output) {
    const int status = output->fd < 0 ? 0 : close(output->fd);
    output->fd = -1;
    return status;
}

void show_status(const char*) {}

void release_outputs() {
    interrupt.outputs[0] = nullptr;
    interrupt.outputs[1] = nullptr;
}

int detach_output(const char* name, int fd) {
    struct stat opened {};
    struct stat named {};
    // The lock other runs take on their outputs: a name that another run holds is left to it.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &opened) != 0 || lstat(name, &named) != 0 ||
        named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
        return -1;
    }
    return unlink(name);
}

int keep_access(int previous_fd, const output_file* output) {
    struct stat was {};
    struct stat now {};
    if (fstat(previous_fd, &was) != 0 || fstat(output->fd, &now) != 0) {
        return -1;
    }
    int status = 0;
    // The owner first: changing it clears the set-user-ID and set-group-ID bits.
    if ((was.st_uid != now.st_uid || was.st_gid != now.st_gid) &&
        fchown(output->fd, was.st_uid, was.st_gid) != 0) {
        status = -1;
    }
    const mode_t permissions = was.st_mode & 07777;
    if (permissions != (now.st_mode & 07777) && fchmod(output->fd, permissions) != 0) {
        status = -1;
    }
    return status;
}

namespace {

// A fresh name is drawn again only while the name is taken: with 64 random bits a second try
// is already a rarity, so this bound only stops a file system that answers EEXIST to all.
constexpr int max_fresh_attempts = 1000;
uint64_t fresh_count = 0; // names drawn without the kernel's randomness, so that they differ

void choose_fresh_name(char* name) {
    uint64_t random = 0;
    if (getentropy(&random, sizeof random) != 0) {
        random = (++fresh_count * 0x9E3779B97F4A7C15u) ^ static_cast<uint64_t>(std::time(nullptr));
    }
    (void)std::snprintf(name, fresh_name_size, "%s%ld-%016llx%s", fresh_prefix,
                        static_cast<long>(getpid()), static_cast<unsigned long long>(random),
                        fresh_suffix); // at most 52 bytes
}

// Opens the file at `name` that is to be replaced or removed, without following a link, once
// check_output() found it one a run may replace, and takes the run's lock on it. Returns the
// handle with *status 0; or -1 with *status 0 when nothing has the name, else with the
// replace_output() status that says why not.
int hold_old(const char* name, int* status) {
    *status = 0;
    if (check_output(name) != 0) {
        *status = replace_refused;
        return -1;
    }
    const int fd = open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *status = errno == ENOENT ? 0 : replace_refused;
        return -1;
    }
    struct stat opened {};
    struct stat named {};
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        *status = replace_in_use;
    } else if (fstat(fd, &opened) != 0 || lstat(name, &named) != 0 ||
               named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
        *status = replace_refused; // the name changed hands while it was looked at
    }
    if (*status != 0) {
        (void)close(fd); // only looked at
        return -1;
    }
    return fd;
}

} // namespace

int create_fresh_output(output_file* output, char* name) {
    output->name = name;
    for (int attempt = 0; attempt < max_fresh_attempts; ++attempt) {
        choose_fresh_name(name);
        // Guarded before the file is made, so that an interrupt right after leaves no file.
        arm_guard(output);
        const int fd = open(name, new_output_flags, output_mode);
        if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) {
            output->fd = fd;
            return 0;
        }
        const bool is_taken = fd < 0 && errno == EEXIST;
        if (fd >= 0) {
            (void)unlink(name);
            (void)close(fd); // nothing was written through it
        }
        disarm_guard(output);
        if (!is_taken) {
            return -1;
        }
    }
    return -1;
}

int replace_output(output_file* fresh, const char* name) {
    int status = 0;
    const int old_fd = hold_old(name, &status);
    if (status != 0) {
        return status;
    }
    if (old_fd >= 0) {
        // As a run that empties the old file in place keeps them; a refusal leaves the new
        // file what it was made with, as a run's would.
        (void)keep_access(old_fd, fresh);
    }
    // The old file's lock is held until its name is gone, so no other run takes it between.
    if (rename(fresh->name, name) != 0) {
        status = replace_refused;
    } else {
        disarm_guard(fresh);
        fresh->name = name;
    }
    if (old_fd >= 0) {
        (void)close(old_fd); // only locked; the new file has the name now
    }
    return status;
}

int remove_named_output(const char* name) {
    int status = 0;
    const int old_fd = hold_old(name, &status);
    if (old_fd >= 0) {
        status = unlink(name) == 0 ? 0 : replace_refused;
        (void)close(old_fd); // only locked
    }
    return status;
}
