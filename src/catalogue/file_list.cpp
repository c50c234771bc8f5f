#include "file_list.h"

#include <cstdint>
#include <cstring>

#include "path_list.h"
#include "platform.h"

namespace {

constexpr uint32_t chunk_size = 64 * 1024; // few large writes instead of two per row

// Writes the rows through one stack buffer. Returns 0, or -1 at the first failed write.
int write_rows(int fd, const path_list* list) {
    char chunk[chunk_size];
    uint32_t used = 0;
    for (uint32_t i = 0; i < list->row_count; ++i) {
        const size_t length = std::strlen(list->rows[i]);
        if (used + length + 2 > chunk_size) {
            if (write_fd(fd, chunk, used) != used) {
                return -1;
            }
            used = 0;
        }
        std::memcpy(chunk + used, list->rows[i], length);
        used += static_cast<uint32_t>(length);
        chunk[used++] = '\r'; // the list is a Windows text file on every host
        chunk[used++] = '\n';
    }
    return write_fd(fd, chunk, used) == used ? 0 : -1;
}

// Writes the list over the file itself, for a folder where no temp file can be made: a failed
// write then leaves the list cut short, and the message says so.
int write_in_place(const path_list* list) {
    output_file file = {file_list_name, -1};
    if (create_output(&file) != 0) {
        print("Error !!!");
        return -1;
    }
    print("OK\n");
    const int status = write_rows(file.fd, list);
    // A close can still report a delayed write error on some file systems.
    const int closed = close_output(&file);
    if (status != 0 || closed != 0) {
        print("\nWrite error - FileList.txt is incomplete !!!");
        return -1;
    }
    return 0;
}

} // namespace

int write_file_list(const path_list* list) {
    print("Creating file FileList.txt ... ");
    // What cannot be replaced fails here, as it always has, before anything is written.
    if (check_output(file_list_name) != 0) {
        print("Error !!!");
        return -1;
    }
    const int folder_fd = open_folder(".");
    temp_file temp{};
    if (folder_fd < 0 || create_temp_at(folder_fd, &temp) != 0) {
        // A folder that takes no new file may still hold a list that can be rewritten.
        if (folder_fd >= 0) {
            (void)close_fd(folder_fd); // only a temp file would have been made in it
        }
        return write_in_place(list);
    }
    print("OK\n");
    int status = write_rows(temp.fd, list);
    if (status != 0) {
        discard_temp(&temp);
    } else if (close_temp(&temp) != 0 || rename_temp(&temp, file_list_name, true) != 0) {
        status = -1; // the temp file is gone, and FileList.txt is as it was
    }
    (void)close_fd(folder_fd); // only read from
    if (status != 0) {
        print("\nWrite error - FileList.txt was left as it was !!!");
    }
    return status;
}
