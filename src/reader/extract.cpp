#include "extract.h"

#include <system_error>

#include "path_name.h"
#include "platform.h"

namespace {

namespace fs = std::filesystem;

// Names tried for the temporary file: ".patchinfo-0.tmp" and on. Each is created only when
// nothing of that name exists, so a leftover of an interrupted run is never reused.
constexpr int max_temp_attempts = 100;

struct file_sink {
    int fd;
    bool failed; // a write fell short
};

int write_piece(void* context, const uint8_t* bytes, uint32_t size) {
    auto* sink = static_cast<file_sink*>(context);
    if (write_fd(sink->fd, bytes, size) != static_cast<int64_t>(size)) {
        sink->failed = true;
        return -1;
    }
    return 0;
}

// A path as the host writes it, for messages.
std::string shown(const fs::path& path) {
    fs::path preferred = path;
    return preferred.make_preferred().string();
}

// What a target that is not a regular file is, for messages.
const char* kind_of(const fs::file_status& status) {
    switch (status.type()) {
    case fs::file_type::directory:
        return "a directory";
    case fs::file_type::fifo:
        return "a FIFO";
    case fs::file_type::block:
    case fs::file_type::character:
        return "a device";
    case fs::file_type::socket:
        return "a socket";
    default:
        return "something other than a file";
    }
}

// Sets `status` to what is at `path`, without following a symbolic link. Refuses a link,
// which could lead out of the extraction directory: returns -1 with `problem` set.
int status_unless_link(const fs::path& path, fs::file_status& status, std::string& problem) {
    std::error_code code;
    status = fs::symlink_status(path, code);
    if (fs::is_symlink(status)) {
        problem = shown(path) + " is a symbolic link; refusing to write through it";
        return -1;
    }
    return 0;
}

// Makes sure `path` is a real directory: creates it when missing, refuses a symbolic link and
// anything else in the way.
int enter_directory(const fs::path& path, std::string& problem) {
    fs::file_status status;
    if (status_unless_link(path, status, problem) != 0) {
        return -1;
    }
    if (fs::is_directory(status)) {
        return 0;
    }
    if (fs::exists(status)) {
        problem = shown(path) + " is in the way of a directory";
        return -1;
    }
    std::error_code code;
    if (!fs::create_directory(path, code) || code) {
        problem = "cannot create the directory " + shown(path);
        return -1;
    }
    return 0;
}

// Finds where the entry goes, creating its directories. Sets `target` on success.
int prepare_target(const fs::path& directory, const std::string& name, bool force, fs::path& target,
                   std::string& problem) {
    fs::path path = directory;
    size_t start = 0;
    size_t end = name.find('\\');
    for (; end != std::string::npos; start = end + 1, end = name.find('\\', start)) {
        path /= name.substr(start, end - start);
        if (enter_directory(path, problem) != 0) {
            return -1;
        }
    }
    path /= name.substr(start);
    fs::file_status status;
    if (status_unless_link(path, status, problem) != 0) {
        return -1;
    }
    // A FIFO or a device would block or swallow the data, and a directory cannot be replaced;
    // none of them is the user's old copy of the entry.
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        problem = shown(path) + " is " + kind_of(status) + ", not a regular file";
        return -1;
    }
    if (fs::exists(status) && !force) {
        problem = shown(path) + " exists; use --force to overwrite it";
        return -1;
    }
    target = path;
    return 0;
}

// Creates a new file in `folder` under a name that nothing there has. Sets `temp` and `fd`.
int create_temp(const fs::path& folder, fs::path& temp, int& fd) {
    for (int n = 0; n < max_temp_attempts; ++n) {
        temp = folder / (".patchinfo-" + std::to_string(n) + ".tmp");
        fd = create_new(temp.string().c_str());
        if (fd != -1) {
            return 0;
        }
        std::error_code code;
        if (!fs::exists(fs::symlink_status(temp, code))) {
            return -1; // not a name taken but a folder that refuses new files
        }
    }
    return -1;
}

// Unpacks the entry into the open temporary file and closes it. Returns 0 when every byte
// was written and checked.
int fill_temp(patch_source& source, const patch_directory& patch, const patch_entry& entry, int fd,
              const fs::path& target, std::string& problem) {
    file_sink sink{fd, false};
    int status = unpack_entry(source, patch, entry, write_piece, &sink, problem);
    if (close_fd(fd) != 0 && status == 0) {
        sink.failed = true;
        status = -1;
    }
    if (sink.failed) {
        problem = "cannot write " + shown(target);
    }
    return status;
}

int write_entry(patch_source& source, const patch_directory& patch, const patch_entry& entry,
                const fs::path& target, std::string& problem) {
    const fs::path folder = target.parent_path();
    fs::path temp;
    int fd = -1;
    if (create_temp(folder, temp, fd) != 0) {
        problem = "cannot create a temporary file in " + shown(folder);
        return -1;
    }
    int status = fill_temp(source, patch, entry, fd, target, problem);
    if (status == 0 && replace_file(temp.string().c_str(), target.string().c_str()) != 0) {
        problem = "cannot rename the new file to " + shown(target);
        status = -1;
    }
    if (status != 0) {
        (void)remove_file(temp.string().c_str()); // a partial output is worse than none
    }
    return status;
}

} // namespace

int extract_entry(patch_source& source, const patch_directory& patch, const name_clashes& clashes,
                  size_t index, const fs::path& directory, bool force, std::string& problem) {
    problem = name_problem(patch, clashes, index);
    if (!problem.empty()) {
        problem = "refusing the unsafe name: " + problem;
        return -1;
    }
    const patch_entry& entry = patch.entries[index];
    fs::path target;
    if (prepare_target(directory, entry.name, force, target, problem) != 0) {
        return -1;
    }
    return write_entry(source, patch, entry, target, problem);
}
