// File stamps, the user's cache folder and random bytes, on Windows.

// rand_s is declared only when this is defined before the C runtime's headers.
#define _CRT_RAND_S

#include "platform.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace {

// Windows keeps file times in 100-nanosecond steps since 1601.
constexpr int64_t ns_per_tick = 100;
constexpr int64_t ticks_1601_to_1970 = 116444736000000000;

int64_t to_ns(LARGE_INTEGER ticks) {
    return (ticks.QuadPart - ticks_1601_to_1970) * ns_per_tick;
}

int64_t to_ns(FILETIME time) {
    LARGE_INTEGER ticks{};
    ticks.LowPart = time.dwLowDateTime;
    ticks.HighPart = static_cast<LONG>(time.dwHighDateTime);
    return to_ns(ticks);
}

} // namespace

int stamp_fd(int fd, file_stamp* stamp) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO times{};
    if (handle == INVALID_HANDLE_VALUE || GetFileInformationByHandle(handle, &info) == 0 ||
        GetFileInformationByHandleEx(handle, FileBasicInfo, &times, sizeof times) == 0) {
        return -1;
    }
    *stamp = {(uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow, to_ns(times.LastWriteTime),
              to_ns(times.ChangeTime), uint64_t{info.dwVolumeSerialNumber},
              (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
    return 0;
}

int64_t now_ns() {
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    return to_ns(now);
}

std::string cache_folder() {
    const char* chosen = std::getenv("PATCHMAKER_CACHE_DIR");
    if (chosen != nullptr && chosen[0] != '\0') {
        return chosen;
    }
    const char* local = std::getenv("LOCALAPPDATA");
    if (local == nullptr || local[0] == '\0') {
        return "";
    }
    return std::string(local) + "\\patchmaker";
}

int make_folders(const std::string& path) {
    for (size_t at = path.find_first_of("\\/", 3);; at = path.find_first_of("\\/", at + 1)) {
        const std::string folder = path.substr(0, at);
        if (CreateDirectoryA(folder.c_str(), nullptr) == 0 &&
            GetLastError() != ERROR_ALREADY_EXISTS) {
            return -1;
        }
        if (at == std::string::npos) {
            break;
        }
    }
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
               ? 0
               : -1;
}

int random_bytes(void* buffer, size_t size) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    for (size_t i = 0; i < size; ++i) {
        unsigned int value = 0;
        if (rand_s(&value) != 0) {
            return -1;
        }
        bytes[i] = static_cast<unsigned char>(value);
    }
    return 0;
}

void list_folder(const std::string& folder, std::vector<folder_file>* files) {
    std::string pattern = folder; // may throw: nothing is open yet
    pattern += "\\*";
    WIN32_FIND_DATAA found{};
    const HANDLE search = FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    try {
        do {
            if ((found.dwFileAttributes &
                 (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0) {
                files->push_back({found.cFileName, to_ns(found.ftLastWriteTime)});
            }
        } while (FindNextFileA(search, &found));
    } catch (const std::bad_alloc&) {
        files->clear(); // nothing is listed rather than a part that looks whole
    }
    (void)FindClose(search); // the listing is complete either way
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
