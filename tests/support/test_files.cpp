/*
 * Implements the file helpers on std::filesystem and binary streams. Each failure is reported
 * through a non-fatal gtest EXPECT, so the test goes on and fails at its end. The byte-vector
 * write_file forwards to the string_view one, and permissions_bind takes running_as_root from the
 * program runner.
 */
#include "test_files.h"

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "program_runner.h"

namespace fs = std::filesystem;

fs::path row_path(std::string_view row) {
    std::string path(row);
    // Only backslashes change; a '/' already in the row is kept as it is.
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

void write_file(const fs::path& path, std::string_view bytes) {
    if (path.has_parent_path()) {
        std::error_code ignored; // a folder that cannot be made shows as the open failing
        fs::create_directories(path.parent_path(), ignored);
    }
    // Binary mode stops Windows from turning "\n" into "\r\n", so the file gets exactly `bytes`.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // good() is checked after close(), so a failure while flushing the buffered bytes also fails
    // the test.
    EXPECT_TRUE(out.good()) << "cannot write " << path;
}

void write_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
    write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    // tellg() gives -1 when the open failed; max clamps that to 0, so the string is empty instead
    // of a huge allocation.
    std::string content(static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
    in.seekg(0);
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    return content;
}

bool path_exists(const fs::path& path) {
    std::error_code ignored;
    // An error leaves a status whose type is none, and exists() reports that as absent.
    return fs::exists(fs::symlink_status(path, ignored));
}

std::vector<std::string> list_dir(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives no fixed order, so the names are sorted for the comparisons in the
    // tests.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        // generic_string() gives '/' separators on Windows too. The recursive walk lists folders
        // as well as files.
        names.push_back(fs::relative(item.path(), root).generic_string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool permissions_bind(bool is_native) {
    return is_native || !running_as_root();
}
