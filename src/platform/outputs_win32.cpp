// The outputs of a run, their exclusive handles and the interrupt clean-up, on Windows.

// rand_s, the C runtime's door to the system's random numbers, is declared only on request.
#define _CRT_RAND_S
#include "outputs.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>

#include <aclapi.h>

#include "host_win32.h"
#include "interrupt_state.h"

interrupt_state interrupt = {{nullptr, nullptr}, nullptr, false, SRWLOCK_INIT};

namespace {

constexpr int output_flags = _O_RDWR | _O_BINARY; // for the handle create_output() opens
constexpr DWORD output_access = GENERIC_READ | GENERIC_WRITE;
// No sharing: while a run holds an output, no other process can open, empty or remove it.
constexpr DWORD output_share = 0;
// A reparse point (a symbolic link, a junction) is opened as itself, never followed.
constexpr DWORD output_attributes = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;

BOOL WINAPI on_console_event(DWORD /*event*/) {
    AcquireSRWLockExclusive(&interrupt.lock);
    temp_file* const temp = interrupt.temp.load();
    if (temp != nullptr && temp->fd != -1) {
        // Through the handle, whatever the folders above it are called by now.
        (void)set_delete_on_close(handle_of(temp->fd), true); // as below
        (void)_close(temp->fd);
    }
    for (const std::atomic<output_file*>& guarded : interrupt.outputs) {
        output_file* const output = guarded.load();
        if (output == nullptr) {
            continue;
        }
        // A file open in this process cannot be removed on Windows, so close it first.
        if (output->fd != -1) {
            (void)_close(output->fd); // nothing more can be done about a failure here
        }
        (void)std::remove(output->name);
    }
    restore_output_code_page();
    // End as Windows' default handling would, with the usual Ctrl-C status. Returning FALSE to
    // get there ends the process with status 0 under Wine, which hides the interrupt. The lock
    // stays taken, so the main flow makes no further I/O call meanwhile.
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

HANDLE open_unshared(const char* name, DWORD disposition) {
    return CreateFileA(name, output_access, output_share, nullptr, disposition, output_attributes,
                       nullptr);
}

// Opens `name` as a new or emptied output held by this run alone, or returns
// INVALID_HANDLE_VALUE.
HANDLE open_output(const char* name) {
    HANDLE handle = open_unshared(name, OPEN_ALWAYS);
    if (handle == INVALID_HANDLE_VALUE) {
        return handle;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool is_plain_file =
        GetFileInformationByHandle(handle, &info) != 0 &&
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
    if (is_plain_file && info.nNumberOfLinks > 1) {
        // Emptying it would empty its other names too: the name gets a new file instead.
        (void)CloseHandle(handle); // nothing was written through it
        handle = DeleteFileA(name) ? open_unshared(name, CREATE_NEW) : INVALID_HANDLE_VALUE;
        if (handle == INVALID_HANDLE_VALUE) {
            return handle;
        }
    }
    if (!is_plain_file || !SetEndOfFile(handle)) {
        (void)CloseHandle(handle); // nothing was written through it
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

} // namespace

void install_interrupt_handler() {
    if (!interrupt.is_handled) {
        // Covers Ctrl-C, Ctrl-Break and the console window being closed.
        (void)SetConsoleCtrlHandler(on_console_event, TRUE); // without it only clean-up is lost
        interrupt.is_handled = true;
    }
}

namespace {

// With interrupt.lock held: gives `output` the handle `fd` and guards it, or, for fd -1, leaves
// it as it was. Releases the lock. Returns 0, or -1 when fd is -1.
int guard_opened(output_file* output, int fd) {
    if (fd >= 0) {
        output->fd = fd;
        for (std::atomic<output_file*>& guarded : interrupt.outputs) {
            output_file* none = nullptr;
            if (guarded.compare_exchange_strong(none, output)) {
                break;
            }
        }
    }
    ReleaseSRWLockExclusive(&interrupt.lock);
    return fd >= 0 ? 0 : -1;
}

} // namespace

int create_output(output_file* output) {
    install_interrupt_handler();
    // Held exclusively from before the file is made or emptied until it is guarded: a console
    // event meanwhile waits for the lock, then finds the output guarded and removes it, so an
    // old file is never left cut short.
    AcquireSRWLockExclusive(&interrupt.lock);
    const HANDLE handle = open_output(output->name);
    int fd = -1;
    if (handle != INVALID_HANDLE_VALUE) {
        fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), output_flags);
        if (fd < 0) {
            (void)CloseHandle(handle); // nothing was written through it
        }
    }
    return guard_opened(output, fd);
}

int check_output(const char* name) {
    const HANDLE handle =
        CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? 0 : -1;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool is_file =
        GetFileInformationByHandle(handle, &info) != 0 &&
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
    (void)CloseHandle(handle); // nothing was written through it
    return is_file ? 0 : -1;
}

int close_output(output_file* output) {
    // Exclusive: the interrupt handler must not close the same descriptor a second time.
    AcquireSRWLockExclusive(&interrupt.lock);
    const int status = output->fd < 0 ? 0 : _close(output->fd);
    output->fd = -1;
    ReleaseSRWLockExclusive(&interrupt.lock);
    return status;
}

int remove_output(output_file* output) {
    // Windows removes no file that is open, so the handle goes first; the name stays guarded
    // until it is gone.
    (void)close_output(output); // the file is gone or stays behind; the status says which
    const int removed = std::remove(output->name);
    const bool is_gone = removed == 0 || errno == ENOENT;
    AcquireSRWLockExclusive(&interrupt.lock);
    for (std::atomic<output_file*>& guarded : interrupt.outputs) {
        if (guarded.load() == output) {
            guarded.store(nullptr);
        }
    }
    ReleaseSRWLockExclusive(&interrupt.lock);
    return is_gone ? 0 : -1;
}

void ignore_closed_reader() {
    // Nothing to do: Windows has no signal for a closed pipe, and a write to one just fails.
}

void start_holding() {
    // Nothing is held: the console handler runs on a thread of its own while the main flow
    // goes on, and could not write what waits without racing it. print() writes at once.
}

void write_held() {
    const uint32_t written = transcript.written.load();
    const uint32_t size = transcript.size.load();
    if (size > written) {
        (void)write_fd(1, transcript.bytes + written, size - written); // ignored, as any print
    }
    transcript.size.store(0);
    transcript.written.store(0);
}

void show_status(const char* text) {
    (void)SetConsoleTitleA(text); // fails only without a console, where no title shows
}

void release_outputs() {
    AcquireSRWLockExclusive(&interrupt.lock);
    interrupt.outputs[0] = nullptr;
    interrupt.outputs[1] = nullptr;
    ReleaseSRWLockExclusive(&interrupt.lock);
}

int detach_output(const char* name, int fd) {
    // A handle that deletes the file when its last handle closes, a crash's included, so that
    // the name it is moved to never outlives the run. The other handles on the file were
    // opened sharing deletion (open_input()); one that was not makes this fail.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const HANDLE doomed =
        CreateFileA(name, GENERIC_READ | DELETE, share, nullptr, OPEN_EXISTING,
                    FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (doomed == INVALID_HANDLE_VALUE) {
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION opened{};
    BY_HANDLE_FILE_INFORMATION named{};
    const bool is_same =
        GetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &opened) != 0 &&
        GetFileInformationByHandle(doomed, &named) != 0 &&
        opened.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
        opened.nFileIndexHigh == named.nFileIndexHigh &&
        opened.nFileIndexLow == named.nFileIndexLow;
    // A name of its own in the same folder: the process id and random bits.
    unsigned int random = 0;
    wchar_t aside[64];
    const int length = is_same && rand_s(&random) == 0
                           ? swprintf(aside, std::size(aside), L".patchmaker-%lu-%08x.old",
                                      static_cast<unsigned long>(GetCurrentProcessId()), random)
                           : -1;
    alignas(FILE_RENAME_INFO) unsigned char request[sizeof(FILE_RENAME_INFO) + sizeof aside]{};
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(request);
    if (length > 0) {
        rename->ReplaceIfExists = FALSE;
        rename->RootDirectory = nullptr; // a bare name stays in the file's folder
        rename->FileNameLength = static_cast<DWORD>(length) * sizeof(wchar_t);
        std::memcpy(rename->FileName, aside, rename->FileNameLength);
    }
    if (length <= 0 ||
        SetFileInformationByHandle(doomed, FileRenameInfo, rename, sizeof request) == 0) {
        // The file named `name` goes once its handles close. The full run that follows
        // replaces it anyway: it passed check_output(), as a full run's step would.
        (void)CloseHandle(doomed);
        return -1;
    }
    // From here `fd` is a handle on the moved file; the file goes at the run's last close.
    const int moved = _open_osfhandle(reinterpret_cast<intptr_t>(doomed), _O_RDONLY | _O_BINARY);
    if (moved < 0) {
        (void)CloseHandle(doomed);
    } else {
        (void)_dup2(moved, fd); // on failure fd stays on the same file, which goes all the same
        (void)_close(moved);
    }
    return 0;
}

namespace {

// The identity of the file that `handle` is open on; false when it cannot be read.
bool identify_handle(HANDLE handle, file_identity* id) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) {
        return false;
    }
    *id = identity_of(info);
    return true;
}

// Gives the file open as `target` (with WRITE_DAC and WRITE_OWNER) the access list of the file
// open as `previous`, and its owner where that differs (which takes a privilege that a run
// seldom has). Returns 0, or -1 when any of them was refused.
int copy_security(HANDLE previous, HANDLE target) {
    PSID owner = nullptr;
    PACL access_list = nullptr;
    PSECURITY_DESCRIPTOR was = nullptr;
    if (GetSecurityInfo(previous, SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                        &access_list, nullptr, &was) != ERROR_SUCCESS) {
        return -1;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    // A list that inherits nothing from the folder stays that way, as one that inherits stays
    // open to what the new file's folder passes on.
    const bool is_protected = GetSecurityDescriptorControl(was, &control, &revision) &&
                              (control & SE_DACL_PROTECTED) != 0;
    int status = SetSecurityInfo(target, SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION |
                                     (is_protected ? PROTECTED_DACL_SECURITY_INFORMATION
                                                   : UNPROTECTED_DACL_SECURITY_INFORMATION),
                                 nullptr, nullptr, access_list, nullptr) == ERROR_SUCCESS
                     ? 0
                     : -1;
    PSID now_owner = nullptr;
    PSECURITY_DESCRIPTOR now = nullptr;
    if (GetSecurityInfo(target, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &now_owner, nullptr,
                        nullptr, nullptr, &now) != ERROR_SUCCESS) {
        status = -1;
    } else {
        if (!EqualSid(owner, now_owner) &&
            SetSecurityInfo(target, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner, nullptr,
                            nullptr, nullptr) != ERROR_SUCCESS) {
            status = -1;
        }
        (void)LocalFree(now);
    }
    (void)LocalFree(was); // both descriptors were only read
    return status;
}

} // namespace

int keep_access(int previous_fd, const output_file* output) {
    const auto previous = reinterpret_cast<HANDLE>(_get_osfhandle(previous_fd));
    const auto held = reinterpret_cast<HANDLE>(_get_osfhandle(output->fd));
    if (previous == INVALID_HANDLE_VALUE || held == INVALID_HANDLE_VALUE) {
        return -1;
    }
    // The run's own handle shares nothing and was opened without the right to change who may
    // use the file. A second handle by name asks for that right alone, which no sharing mode
    // stands against, and is used only once it is known to be the same file.
    const HANDLE target =
        CreateFileA(output->name, READ_CONTROL | WRITE_DAC | WRITE_OWNER,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (target == INVALID_HANDLE_VALUE) {
        return -1;
    }
    file_identity held_id{};
    file_identity target_id{};
    const int status = identify_handle(held, &held_id) && identify_handle(target, &target_id) &&
                               is_same_file(held_id, target_id)
                           ? copy_security(previous, target)
                           : -1;
    (void)CloseHandle(target);
    return status;
}

namespace {

constexpr int max_fresh_attempts = 1000; // as on POSIX: only a file system that refuses all

// Renames the file open as `fd` to `name` in its folder, replacing a file there when
// `may_replace`: through the handle, which the file's own exclusive handle allows (it was
// opened with DELETE access), so that the file never has to be opened again by name.
bool rename_by_handle(int fd, const char* name, bool may_replace) {
    wchar_t wide[MAX_PATH];
    const int length = MultiByteToWideChar(CP_UTF8, 0, name, -1, wide, MAX_PATH);
    if (length <= 1) {
        return false;
    }
    alignas(FILE_RENAME_INFO) unsigned char request[sizeof(FILE_RENAME_INFO) + sizeof wide]{};
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(request);
    rename->ReplaceIfExists = may_replace ? TRUE : FALSE;
    rename->RootDirectory = nullptr; // a bare name stays in the file's folder
    rename->FileNameLength = static_cast<DWORD>(length - 1) * sizeof(wchar_t);
    std::memcpy(rename->FileName, wide, rename->FileNameLength);
    return SetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), FileRenameInfo,
                                      rename, sizeof request) != 0;
}

} // namespace

int create_fresh_output(output_file* output, char* name) {
    install_interrupt_handler();
    output->name = name;
    int fd = -1;
    AcquireSRWLockExclusive(&interrupt.lock);
    for (int attempt = 0; attempt < max_fresh_attempts && fd < 0; ++attempt) {
        unsigned int high = 0;
        unsigned int low = 0;
        if (rand_s(&high) != 0 || rand_s(&low) != 0) {
            break;
        }
        (void)std::snprintf(name, fresh_name_size, "%s%lu-%08x%08x%s", fresh_prefix,
                            static_cast<unsigned long>(GetCurrentProcessId()), high, low,
                            fresh_suffix); // at most 50 bytes
        const HANDLE handle = CreateFileA(name, output_access | DELETE, output_share, nullptr,
                                          CREATE_NEW, output_attributes, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            if (GetLastError() != ERROR_FILE_EXISTS) {
                break;
            }
            continue;
        }
        fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), output_flags);
        if (fd < 0) {
            (void)CloseHandle(handle); // nothing was written through it
            (void)DeleteFileA(name);
            break;
        }
    }
    return guard_opened(output, fd);
}

int replace_output(output_file* fresh, const char* name) {
    if (check_output(name) != 0) {
        // A program that has the file open without sharing deletion makes the check fail as
        // well; that is the case a running game makes, and it passes.
        const DWORD error = GetLastError();
        return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ? replace_in_use
                                                                                 : replace_refused;
    }
    AcquireSRWLockExclusive(&interrupt.lock);
    const bool is_renamed = rename_by_handle(fresh->fd, name, true);
    const DWORD error = GetLastError();
    if (is_renamed) {
        for (std::atomic<output_file*>& guarded : interrupt.outputs) {
            if (guarded.load() == fresh) {
                guarded.store(nullptr);
            }
        }
        fresh->name = name;
    }
    ReleaseSRWLockExclusive(&interrupt.lock);
    if (is_renamed) {
        return 0;
    }
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? replace_in_use
                                                                            : replace_refused;
}

int remove_named_output(const char* name) {
    if (check_output(name) != 0) {
        return GetLastError() == ERROR_SHARING_VIOLATION ? replace_in_use : replace_refused;
    }
    if (DeleteFileA(name) != 0 || GetLastError() == ERROR_FILE_NOT_FOUND) {
        return 0;
    }
    return GetLastError() == ERROR_ACCESS_DENIED || GetLastError() == ERROR_SHARING_VIOLATION
               ? replace_in_use
               : replace_refused;
}
