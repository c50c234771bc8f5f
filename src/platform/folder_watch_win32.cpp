// Being told when files change, on Windows: ReadDirectoryChangesW over each tree (its subtree
// flag covers folders made later), and over the folder of a watched file; the stat pass where
// a folder refuses it (a share that sends no changes, say).

#include "folder_watch.h"

#include <cstring>
#include <string>
#include <vector>

#include "file_io.h"
#include "folder_names.h"
#include "host_common.h"
#include "host_win32.h"

namespace {

constexpr DWORD notify_filter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE |
                                FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_CREATION;
constexpr DWORD notify_buffer_size = 64 * 1024; // a network share takes at most 64 KiB

// One folder being read for changes.
struct watched_folder {
    std::string path;   // as reported: "" for the working folder
    bool is_tree;       // with everything below it; else only the watched file is reported
    HANDLE folder;      // opened for listing, with overlapped reads
    OVERLAPPED pending; // the read under way; its event is signalled when changes came
    DWORD buffer[notify_buffer_size / sizeof(DWORD)]; // DWORD-aligned, as the call needs
};

struct host_watch {
    std::vector<watched_folder*> folders;
};

std::string utf8_of(const wchar_t* text, int length) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        (void)WideCharToMultiByte(CP_UTF8, 0, text, length, result.data(), size, nullptr, nullptr);
    }
    return result;
}

// Starts the next read of a folder's changes. Returns whether it started.
bool read_next(watched_folder* f) {
    (void)ResetEvent(f->pending.hEvent);
    return ReadDirectoryChangesW(f->folder, f->buffer, sizeof f->buffer, f->is_tree ? TRUE : FALSE,
                                 notify_filter, nullptr, &f->pending, nullptr) != 0;
}

void close_folder(watched_folder* f) {
    if (f->folder != INVALID_HANDLE_VALUE) {
        (void)CancelIo(f->folder);
        (void)CloseHandle(f->folder); // only listed
    }
    if (f->pending.hEvent != nullptr) {
        (void)CloseHandle(f->pending.hEvent);
    }
    delete f;
}

// Opens `host_path` for changes and starts its first read. Returns the folder, or nullptr.
watched_folder* open_watched(const std::string& host_path, const std::string& path, bool is_tree) {
    auto* f = new watched_folder{path, is_tree, INVALID_HANDLE_VALUE, {}, {}};
    f->pending.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    f->folder =
        CreateFileA(host_path.c_str(), FILE_LIST_DIRECTORY,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (f->pending.hEvent == nullptr || f->folder == INVALID_HANDLE_VALUE || !read_next(f)) {
        close_folder(f);
        return nullptr;
    }
    return f;
}

// Reports the changes a finished read brought. Returns 0, or -1 when the folder broke.
int report_changes(const folder_watch* watch, watched_folder* f,
                   std::vector<std::string>* changed) {
    DWORD got = 0;
    if (GetOverlappedResult(f->folder, &f->pending, &got, FALSE) == 0) {
        return -1;
    }
    if (got == 0) {
        changed->push_back(unknown_change); // more changed than the buffer held
    }
    const std::string file_name = watch->file.substr(watch->file.find_last_of("/\\") + 1);
    const auto* bytes = reinterpret_cast<const unsigned char*>(f->buffer);
    for (DWORD at = 0; got > 0;) {
        const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(bytes + at);
        std::string name = utf8_of(info->FileName, static_cast<int>(info->FileNameLength / 2));
        for (char& c : name) {
            c = c == '\\' ? '/' : c;
        }
        if (!f->is_tree) {
            if (_stricmp(name.c_str(), file_name.c_str()) == 0) {
                changed->push_back(watch->file);
            }
        } else {
            changed->push_back(f->path.empty() ? name : f->path + "/" + name);
            if (!watch->file.empty() && f->path.empty() && watch->file == name) {
                changed->push_back(watch->file);
            }
        }
        if (info->NextEntryOffset == 0) {
            break;
        }
        at += info->NextEntryOffset;
    }
    return read_next(f) ? 0 : -1;
}

void stop_host(folder_watch* watch) {
    auto* host = static_cast<host_watch*>(watch->host);
    if (host != nullptr) {
        for (watched_folder* f : host->folders) {
            close_folder(f);
        }
        delete host;
    }
    watch->host = nullptr;
}

// Whether the process runs under Wine, whose ntdll names its own version.
bool is_under_wine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Starts ReadDirectoryChangesW on the trees and the file's folder. Returns 0, or -1 with
// *reason set.
int start_native(folder_watch* watch, std::string* reason) {
    if (is_under_wine()) {
        // Wine reports the changes right in a watched folder but none below it, subtree flag
        // or not: an edit in data\ would never start a build.
        *reason = "Wine reports no changes below the top folder";
        return -1;
    }
    auto* host = new host_watch{};
    watch->host = host;
    for (const std::string& tree : watch->trees) {
        watched_folder* f = open_watched(tree.empty() ? "." : tree, tree, true);
        if (f == nullptr) {
            *reason = "the system does not report changes to " + (tree.empty() ? "." : tree);
            return -1;
        }
        host->folders.push_back(f);
    }
    if (!watch->file.empty()) {
        const size_t slash = watch->file.find_last_of("/\\");
        const std::string folder = slash == std::string::npos ? "." : watch->file.substr(0, slash);
        watched_folder* f = open_watched(folder, folder, false);
        if (f == nullptr) {
            *reason = "the system does not report changes to " + folder;
            return -1;
        }
        host->folders.push_back(f);
    }
    return 0;
}

} // namespace

bool stamp_watched(const std::string& path, watched_stamp* stamp) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
        return false;
    }
    // A reparse point (a link or a junction) is not gone below, whatever it points at.
    const bool is_folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                           (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    const uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    file_identity id{};
    const bool has_id = !is_folder && identify_path(path.c_str(), &id) == 0;
    *stamp = {is_folder ? 0 : size, nanoseconds_of(data.ftLastWriteTime), has_id ? id.file : 0,
              is_folder};
    return true;
}

int start_watch(folder_watch* watch, const std::vector<std::string>& trees, const std::string& file,
                bool force_stat, std::string* reason) {
    reset_watch(watch, trees, file);
    reason->clear();
    if (!force_stat) {
        if (start_native(watch, reason) == 0) {
            watch->is_native = true;
            return 0;
        }
        stop_host(watch);
    }
    std::vector<std::string> first;
    take_stat_pass(watch, &first);
    return 0;
}

int wait_for_changes(folder_watch* watch, int timeout_ms, std::vector<std::string>* changed) {
    if (watch->is_native) {
        auto* host = static_cast<host_watch*>(watch->host);
        std::vector<HANDLE> events;
        for (const watched_folder* f : host->folders) {
            events.push_back(f->pending.hEvent);
        }
        const DWORD woke =
            WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE,
                                   timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms));
        if (woke == WAIT_TIMEOUT) {
            return 0;
        }
        if (woke >= WAIT_OBJECT_0 + events.size()) {
            return -1;
        }
        // Every folder whose read finished, not only the first, so that none waits behind.
        for (watched_folder* f : host->folders) {
            if (WaitForSingleObject(f->pending.hEvent, 0) == WAIT_OBJECT_0 &&
                report_changes(watch, f, changed) != 0) {
                return -1;
            }
        }
        return 0;
    }
    return wait_for_stat_pass(watch, timeout_ms, changed);
}

void stop_watch(folder_watch* watch) {
    stop_host(watch);
    watch->stamps.clear();
    watch->is_native = false;
}
