// The scan of the working directory for the check mode, on Windows.

#include "folder_scan.h"

#include <cstring>
#include <string>
#include <vector>

#include "folder_names.h"
#include "host_common.h"
#include "host_win32.h"

namespace {

// The system's reason for `error`, in the C runtime's words, as the POSIX build gives them.
std::string reason_of(DWORD error) {
    return std::strerror(errno_of(error));
}

// Adds the file at `path`, which a listing gave, to `entries` with its size and identity; what
// cannot be examined is added with its reason, and a file gone since the listing is left out.
void list_file(const std::string& path, std::vector<folder_entry>* entries) {
    const HANDLE handle = open_to_locate(path.c_str());
    BY_HANDLE_FILE_INFORMATION info{};
    const bool is_known =
        handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &info);
    const DWORD error = GetLastError();
    if (handle != INVALID_HANDLE_VALUE) {
        (void)CloseHandle(handle); // only its identity was needed
    }
    if (is_known) {
        const uint64_t size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
        entries->push_back({path, entry_file, size, identity_of(info), ""});
    } else if (!found_nothing(error)) {
        entries->push_back({path, entry_unexaminable, 0, {}, reason_of(error)});
    }
}

// Adds what a link or junction at `path` stands for to `entries`: nothing when it leads inside,
// since a row through it finds what it leads to and that is listed where it lies.
void list_link(const std::string& path, std::vector<folder_entry>* entries) {
    const HANDLE target = open_to_locate(path.c_str());
    if (target == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        entries->push_back(found_nothing(error)
                               ? folder_entry{path, entry_link_nowhere, 0, {}, ""}
                               : folder_entry{path, entry_unexaminable, 0, {}, reason_of(error)});
        return;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool is_folder = GetFileInformationByHandle(target, &info) &&
                           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool inside = lies_beneath_working_directory(target, nullptr, is_folder);
    (void)CloseHandle(target); // only its path was needed
    if (!inside) {
        entries->push_back({path, entry_link_outside, 0, {}, ""});
    }
}

} // namespace

std::string reason_text(int error) {
    return reason_of(static_cast<DWORD>(error));
}

bool scan_name(const std::string& path, int kind, std::vector<folder_entry>* entries,
               bool is_names_only) {
    if (kind == listing_link || kind == listing_folder_link) {
        list_link(path, entries);
    } else if (kind == listing_folder) {
        return scan_below(path, entries, is_names_only);
    } else {
        list_file(path, entries);
    }
    return true;
}
