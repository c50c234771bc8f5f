#include "extract.h"

#include <cstdio>
#include <system_error>

#include "entry_name.h"

namespace {

namespace fs = std::filesystem;

struct file_sink {
    std::FILE* file;
    bool failed; // a write fell short
};

int write_piece(void* context, const uint8_t* bytes, uint32_t size) {
    auto* sink = static_cast<file_sink*>(context);
    if (std::fwrite(bytes, 1, size, sink->file) != size) {
        sink->failed = true;
        return -1;
    }
    return 0;
}

// Makes sure `path` is a real directory: creates it when missing, refuses a symbolic link,
// which could lead out of the extraction directory, and anything else in the way.
int enter_directory(const fs::path& path, std::string& problem) {
    std::error_code code;
    const fs::file_status status = fs::symlink_status(path, code);
    if (fs::is_symlink(status)) {
        problem = path.string() + " is a symbolic link; refusing to write through it";
        return -1;
    }
    if (fs::is_directory(status)) {
        return 0;
    }
    if (fs::exists(status)) {
        problem = path.string() + " is in the way of a directory";
        return -1;
    }
    if (!fs::create_directory(path, code) || code) {
        problem = "cannot create the directory " + path.string();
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
    std::error_code code;
    const fs::file_status status = fs::symlink_status(path, code);
    if (fs::is_symlink(status)) {
        problem = path.string() + " is a symbolic link; refusing to write through it";
        return -1;
    }
    if (fs::is_directory(status)) {
        problem = path.string() + " is a directory";
        return -1;
    }
    if (fs::exists(status) && !force) {
        problem = path.string() + " exists; use --force to overwrite it";
        return -1;
    }
    target = path;
    return 0;
}

int write_entry(patch_source& source, const patch_directory& patch, const patch_entry& entry,
                const fs::path& target, std::string& problem) {
    file_sink sink{std::fopen(target.string().c_str(), "wb"), false};
    if (sink.file == nullptr) {
        problem = "cannot create " + target.string();
        return -1;
    }
    int status = unpack_entry(source, patch, entry, write_piece, &sink, problem);
    if (std::fclose(sink.file) != 0 && status == 0) {
        sink.failed = true;
        status = -1;
    }
    if (sink.failed) {
        problem = "cannot write " + target.string();
    }
    if (status != 0) {
        std::error_code code;
        (void)fs::remove(target, code); // a partial output is worse than none; nothing more to do
    }
    return status;
}

} // namespace

int extract_entry(patch_source& source, const patch_directory& patch, const patch_entry& entry,
                  const fs::path& directory, bool force, std::string& problem) {
    problem = check_name(entry.name);
    if (!problem.empty()) {
        problem = "refusing the unsafe name: " + problem;
        return -1;
    }
    fs::path target;
    if (prepare_target(directory, entry.name, force, target, problem) != 0) {
        return -1;
    }
    return write_entry(source, patch, entry, target, problem);
}
