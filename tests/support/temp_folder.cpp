#include "temp_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include <unistd.h>

std::filesystem::path make_temp_folder(const std::string& label) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("patchmaker-" + label + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot create a temporary folder: " << std::strerror(errno);
        return {};
    }
    return pattern;
}

void remove_temp_folder(const std::filesystem::path& folder) {
    if (folder.empty()) {
        return;
    }
    const char* keep = std::getenv("PATCHMAKER_KEEP_TEMP");
    if (keep != nullptr && std::string(keep) == "1") {
        std::cerr << "kept " << folder << "\n";
        return;
    }
    std::error_code ignored;
    // Files a test made unreadable or read-only are still removable: removal needs only the
    // permissions of the folders that hold them, which a test gives back when it takes them.
    std::filesystem::remove_all(folder, ignored);
}

void TempFolderTest::SetUp() {
    dir = make_temp_folder("test");
    ASSERT_FALSE(dir.empty());
}

void TempFolderTest::TearDown() {
    remove_temp_folder(dir);
}

void WorkingFolderTest::SetUp() {
    TempFolderTest::SetUp();
    previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);
}

void WorkingFolderTest::TearDown() {
    std::filesystem::current_path(previous);
    TempFolderTest::TearDown();
}
