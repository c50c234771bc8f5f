// The scan of the working directory for the check mode, on Windows.

#include "folder_scan.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "host_win32.h"

namespace {

// The system's reason for `error`, in the C runtime's words, as the POSIX build gives them.
std::string reason_of(DWORD error) {
    return std::strerror(errno_of(error));
}

// Adds the file at `path`, which a listing gave, to `entries` with its identity; what cannot be
// examined is added with its reason, and a file gone since the listing is left out.
void list_file(const std::string& path, uint64_t size, std::vector<folder_entry>* entries) {
    const HANDLE handle = open_to_locate(path.c_str());
    BY_HANDLE_FILE_INFORMATION info{};
    const bool is_known =
        handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &info);
    const DWORD error = GetLastError();
    if (handle != INVALID_HANDLE_VALUE) {
        (void)CloseHandle(handle); // only its identity was needed
    }
    if (is_known) {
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

// Adds what `folder` ("" = the working directory) holds, and everything below it, to `entries`.
void list_below(const std::string& folder, std::vector<folder_entry>* entries) {
    const std::string pattern = folder.empty() ? "*" : folder + "\\*";
    WIN32_FIND_DATAA found{};
    const HANDLE search = FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        entries->push_back(
            {folder.empty() ? "." : folder, entry_closed_folder, 0, {}, reason_of(GetLastError())});
        return;
    }
    do {
        const std::string name = found.cFileName;
        if (name == "." || name == "..") {
            continue;
        }
        const std::string path = folder.empty() ? name : folder + '\\' + name;
        const DWORD attributes = found.dwFileAttributes;
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            list_link(path, entries);
        } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            list_below(path, entries);
        } else {
            list_file(path, (uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow, entries);
        }
    } while (FindNextFileA(search, &found));
    (void)FindClose(search); // the listing is complete either way
}

} // namespace

int list_folder_files(std::vector<folder_entry>* entries, bool /*is_names_only*/) {
    // The standard containers report a refused allocation by throwing; this is where the
    // listing meets them. A folder handle open at that moment stays open until the process
    // ends, which the refusal ends soon.
    try {
        list_below("", entries);
        return 0;
    } catch (const std::bad_alloc&) {
        entries->clear();
        entries->shrink_to_fit();
        return -1;
    }
}
