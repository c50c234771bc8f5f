// libFuzzer target: parses an arbitrary buffer as a path list file, as `patchmaker --paths` and
// the build's embed_path_list do. Beyond surviving, an accepted list must hold what the loader
// promises: at least one row, each a safe name with backslashes only, none of the run's own
// outputs, and no two equal with letter case ignored. A broken promise aborts, so the fuzzer
// reports it as a crash. Build and run with tools/fuzz_reader.sh SECONDS path_list.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "path_list.h"
#include "path_name.h"

namespace {

void check_accepted(const path_list& list) {
    if (list.row_count == 0) {
        std::abort();
    }
    std::set<std::string> folded;
    for (uint32_t i = 0; i < list.row_count; ++i) {
        const char* row = list.rows[i];
        if (!check_list_name(row).empty() || std::strchr(row, '/') != nullptr ||
            names_run_output(row)) {
            std::abort();
        }
        std::string key = row;
        for (char& c : key) {
            c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        }
        if (!folded.insert(key).second) {
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The parser cuts rows in place and may use one byte past the text.
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    path_list list{};
    std::string problem;
    if (parse_path_list(text.data(), size, &list, &problem) == 0) {
        check_accepted(list);
        free_path_list(&list);
    } else if (problem.empty() || problem[0] != ':') {
        std::abort(); // every problem is worded to follow the list's name
    }
    return 0;
}
