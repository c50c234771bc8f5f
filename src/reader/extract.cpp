#include "extract.h"

#include <cerrno>
#include <cstring>

#include "path_name.h"
#include "platform.h"

namespace {

namespace fs = std::filesystem;

struct file_sink {
    int fd;
    bool failed; // a write fell short
    int error;   // errno of the write that fell short
};

int write_piece(void* context, const uint8_t* bytes, uint32_t size) {
    auto* sink = static_cast<file_sink*>(context);
    errno = 0;
    if (write_fd(sink->fd, bytes, size) != static_cast<int64_t>(size)) {
        // A write that took some bytes and then none sets no errno: the device is full.
        sink->error = errno != 0 ? errno : ENOSPC;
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

// `text` and the system's reason for `error`, as the standard tools say it.
std::string with_reason(const std::string& text, int error) {
    return text + ": " + std::strerror(error);
}

// The one message for a file that is kept because --force was not given.
std::string exists_problem(const fs::path& path) {
    return shown(path) + " exists; use --force to overwrite it";
}

std::string link_problem(const fs::path& path) {
    return shown(path) + " is a symbolic link; refusing to write through it";
}

// What a target that is not a regular file is, for messages.
const char* kind_text(int kind) {
    switch (kind) {
    case at_folder:
        return "a directory";
    case at_fifo:
        return "a FIFO";
    case at_device:
        return "a device";
    case at_socket:
        return "a socket";
    default:
        return "something other than a file";
    }
}

// The folders that one entry's name goes through, each open from its parent's handle.
struct folder_walk {
    std::vector<int> fds;                // fds[0] is DIR's, the caller's; then one per folder
    std::vector<std::string> components; // the name of each folder entered
    std::vector<bool> is_made;           // whether each was made for this entry
    fs::path path;                       // the path reached, for messages
};

// Enters the folder `component` below the last one of `walk`, making it when it is missing.
// Refuses a link and anything else in the way.
int enter_folder(folder_walk& walk, const std::string& component, std::string& problem) {
    const int parent_fd = walk.fds.back();
    const char* name = component.c_str();
    const fs::path path = walk.path / component;
    int fd = open_folder_at(parent_fd, name);
    int error = errno;
    bool is_made = false;
    int kind = fd >= 0 ? at_folder : kind_at(parent_fd, name);
    if (fd < 0 && kind == at_absent) {
        if (make_folder_at(parent_fd, name) != 0) {
            problem = with_reason("cannot create the directory " + shown(path), errno);
            return -1;
        }
        is_made = true;
        fd = open_folder_at(parent_fd, name);
        error = errno;
        // Only another process could have put something else there meanwhile.
        kind = fd >= 0 ? at_folder : kind_at(parent_fd, name);
    }
    if (fd < 0) {
        if (kind == at_link) {
            problem = link_problem(path);
        } else if (kind == at_folder || kind == at_absent || kind == -1) {
            problem = with_reason("cannot open the directory " + shown(path), error);
        } else {
            problem = shown(path) + " is in the way of a directory";
        }
        if (is_made) {
            (void)remove_folder_at(parent_fd, name); // only an empty folder goes
        }
        return -1;
    }
    walk.fds.push_back(fd);
    walk.components.push_back(component);
    walk.is_made.push_back(is_made);
    walk.path = path;
    return 0;
}

// Closes the folders that `walk` entered, the deepest first; after a failure, removes those
// made for the entry that are still empty, so that a failed entry leaves no folder behind.
void leave_folders(folder_walk& walk, bool failed) {
    for (size_t k = walk.components.size(); k-- > 0;) {
        (void)close_fd(walk.fds[k + 1]); // nothing was written through a folder's handle
        if (failed && walk.is_made[k]) {
            // Removes nothing when another entry or process has put something there since.
            (void)remove_folder_at(walk.fds[k], walk.components[k].c_str());
        }
    }
}

// Checks what stands at the target `leaf` in the folder that `walk` reached.
int check_target(const folder_walk& walk, const std::string& leaf, bool force,
                 std::string& problem) {
    const fs::path path = walk.path / leaf;
    const int kind = kind_at(walk.fds.back(), leaf.c_str());
    if (kind == at_link) {
        problem = link_problem(path);
        return -1;
    }
    if (kind == -1) {
        problem = with_reason("cannot look at " + shown(path), errno);
        return -1;
    }
    // A FIFO or a device would block or swallow the data, and a directory cannot be replaced;
    // none of them is the user's old copy of the entry.
    if (kind != at_absent && kind != at_file) {
        problem = shown(path) + " is " + kind_text(kind) + ", not a regular file";
        return -1;
    }
    if (kind == at_file && !force) {
        problem = exists_problem(path);
        return -1;
    }
    return 0;
}

// Unpacks the entry into a new temp file in the folder `walk` reached, and gives it the name
// `leaf` once all of it is written and checked. Without `force` that last step cannot replace
// anything, so a file that appeared at `leaf` since check_target() looked keeps its bytes.
int write_entry(patch_source& source, const patch_directory& patch, const patch_entry& entry,
                const folder_walk& walk, const std::string& leaf, bool force,
                std::string& problem) {
    const fs::path target = walk.path / leaf;
    temp_file temp{};
    if (create_temp_at(walk.fds.back(), &temp) != 0) {
        problem = with_reason("cannot create a temporary file in " + shown(walk.path), errno);
        return -1;
    }
    file_sink sink{temp.fd, false, 0};
    int status = unpack_entry(source, patch, entry, write_piece, &sink, problem);
    if (status == 0 && close_temp(&temp) != 0) {
        sink.failed = true;
        sink.error = errno;
        status = -1;
    }
    if (sink.failed) {
        problem = with_reason("cannot write " + shown(target), sink.error);
    }
    if (status == 0 && before_naming != nullptr) {
        before_naming(target);
    }
    if (status == 0 && rename_temp(&temp, leaf.c_str(), force) != 0) {
        problem = errno == EEXIST && !force
                      ? exists_problem(target)
                      : with_reason("cannot rename the new file to " + shown(target), errno);
        status = -1;
    }
    if (status != 0) {
        discard_temp(&temp); // a partial output is worse than none; a no-op when already gone
    }
    return status;
}

// Enters the folders of `name` and writes the entry; returns with `walk` holding every folder
// entered, for leave_folders().
int place_entry(patch_source& source, const patch_directory& patch, const patch_entry& entry,
                folder_walk& walk, bool force, std::string& problem) {
    const std::string& name = entry.name;
    size_t start = 0;
    for (size_t end = name.find('\\'); end != std::string::npos;
         start = end + 1, end = name.find('\\', start)) {
        if (enter_folder(walk, name.substr(start, end - start), problem) != 0) {
            return -1;
        }
    }
    const std::string leaf = name.substr(start);
    if (check_target(walk, leaf, force, problem) != 0) {
        return -1;
    }
    return write_entry(source, patch, entry, walk, leaf, force, problem);
}

} // namespace

void (*before_naming)(const fs::path& target) = nullptr;

int extract_entry(patch_source& source, const patch_directory& patch, const name_clashes& clashes,
                  size_t index, int directory_fd, const fs::path& directory, bool force,
                  std::string& problem) {
    problem = name_problem(patch, clashes, index);
    if (!problem.empty()) {
        problem = "refusing the unsafe name: " + problem;
        return -1;
    }
    folder_walk walk{{directory_fd}, {}, {}, directory};
    const int status = place_entry(source, patch, patch.entries[index], walk, force, problem);
    leave_folders(walk, status != 0);
    return status;
}
