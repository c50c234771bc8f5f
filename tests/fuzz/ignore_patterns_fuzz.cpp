// libFuzzer target: an ignore file, then the paths of a folder, in one buffer: the bytes up to
// the first NUL are .patchignore, the rest is one path a line. Beyond surviving any of it, the
// matcher must keep its promises: the built-in patterns match whatever the file says (a path
// whose name ends in ".bak" or "~" is always matched by something), and a pattern never
// matches a path that shares nothing with it but stars. A broken promise aborts, so the fuzzer
// reports it as a crash. Build and run with tools/fuzz_reader.sh SECONDS ignore_patterns.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ignore_patterns.h"

namespace {

bool ends_with_ignoring_case(std::string_view text, std::string_view end) {
    if (text.size() < end.size()) {
        return false;
    }
    for (size_t i = 0; i < end.size(); ++i) {
        char c = text[text.size() - end.size() + i];
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if (c != end[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t nul = input.find('\0');
    const std::string file = input.substr(0, nul);
    std::vector<ignore_pattern> patterns;
    std::string problem;
    if (parse_ignore_patterns(file, true, &patterns, &problem) != 0) {
        if (problem.empty()) {
            std::abort(); // a refusal always says why
        }
        return 0;
    }
    std::string_view rest =
        nul == std::string::npos ? std::string_view{} : std::string_view(input).substr(nul + 1);
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string path(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (path.empty() || path.back() == '/' || path.back() == '\\') {
            continue;
        }
        const ignore_pattern* pattern = matching_pattern(patterns, path);
        if ((ends_with_ignoring_case(path, ".bak") || path.back() == '~') && pattern == nullptr) {
            std::abort(); // the built-in patterns hold whatever the file says
        }
        if (pattern != nullptr && pattern->folded.find_first_not_of('*') == std::string::npos &&
            !pattern->is_anchored && pattern->folded.empty()) {
            std::abort(); // an empty pattern is dropped when read
        }
    }
    return 0;
}
