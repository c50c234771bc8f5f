#include "file_list.h"

#include <cstdint>
#include <cstring>

#include "master_paths.h"
#include "platform.h"

namespace {

constexpr const char* file_list_name = "FileList.txt";
constexpr uint32_t chunk_size = 64 * 1024; // few large writes instead of two per row

// Writes the rows through one stack buffer. Returns 0, or -1 at the first failed write.
int write_rows(int fd) {
    char chunk[chunk_size];
    uint32_t used = 0;
    for (uint32_t i = 0; i < master_path_count; ++i) {
        const size_t length = std::strlen(master_paths[i]);
        if (used + length + 2 > chunk_size) {
            if (write_fd(fd, chunk, used) != used) {
                return -1;
            }
            used = 0;
        }
        std::memcpy(chunk + used, master_paths[i], length);
        used += static_cast<uint32_t>(length);
        chunk[used++] = '\r'; // the list is a Windows text file on every host
        chunk[used++] = '\n';
    }
    return write_fd(fd, chunk, used) == used ? 0 : -1;
}

} // namespace

bool claims_run(int argc, const char* const* argv) {
    return argc >= 2 && (std::strcmp(argv[1], "-a") == 0 || std::strcmp(argv[1], "-A") == 0);
}

int write_file_list() {
    print("Creating file FileList.txt ... ");
    output_file list = {file_list_name, -1};
    if (create_output(&list) != 0) {
        print("Error !!!");
        return -1;
    }
    print("OK\n");
    const int status = write_rows(list.fd);
    // A close can still report a delayed write error on some file systems.
    const int closed = close_output(&list);
    if (status != 0 || closed != 0) {
        print("\nWrite error - FileList.txt is incomplete !!!");
        return -1;
    }
    return 0;
}
