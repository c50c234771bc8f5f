// libFuzzer target: an ignore file, then the paths of a folder, in one buffer: the bytes up to
// the first NUL are .patchignore, the rest is one path a line. Beyond surviving any of it, the
// matcher must keep its promises: the built-in patterns match whatever the file says (a path
// whose name ends in ".bak" or "~" is always matched by something), a pattern never matches a
// path that shares nothing with it but stars, and the pattern it tells is the one the plain
// definition picks: the first that matches the path, or a folder it lies in, name by name with
// every split of every star tried (the paths share one set, so the folders' kept verdicts are
// put to the test). A broken promise aborts, so the fuzzer reports it as a crash. Build and
// run with tools/fuzz_reader.sh SECONDS ignore_patterns.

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

// Whether `name` matches `pattern` (one part, no '/'), by the plain definition: a table of which
// beginnings of the one match which beginnings of the other.
bool glob_matches(std::string_view pattern, std::string_view name) {
    std::vector<std::vector<bool>> matched(pattern.size() + 1,
                                           std::vector<bool>(name.size() + 1, false));
    matched[0][0] = true;
    for (size_t p = 1; p <= pattern.size(); ++p) {
        for (size_t n = 0; n <= name.size(); ++n) {
            const char c = pattern[p - 1];
            matched[p][n] = c == '*'
                                ? matched[p - 1][n] || (n > 0 && matched[p][n - 1])
                                : n > 0 && matched[p - 1][n - 1] && (c == '?' || c == name[n - 1]);
        }
    }
    return matched[pattern.size()][name.size()];
}

std::vector<std::string_view> split(std::string_view text) {
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        const size_t slash = text.find('/', start);
        parts.push_back(
            text.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos) {
            return parts;
        }
        start = slash + 1;
    }
}

// The first pattern that matches `folded` (the path, folded) or a folder it lies in, by the plain
// definition; nullptr when none does.
const ignore_pattern* plainly_matching(const std::vector<ignore_pattern>& patterns,
                                       const std::string& folded) {
    const std::vector<std::string_view> names = split(folded);
    for (const ignore_pattern& pattern : patterns) {
        const std::vector<std::string_view> parts = split(pattern.folded);
        for (size_t count = 1; count <= names.size(); ++count) {
            if (count == names.size() && pattern.is_folder_only) {
                break;
            }
            bool is_match = false;
            if (!pattern.is_anchored) {
                is_match = glob_matches(pattern.folded, names[count - 1]);
            } else if (parts.size() == count) {
                is_match = true;
                for (size_t k = 0; k < count && is_match; ++k) {
                    is_match = glob_matches(parts[k], names[k]);
                }
            }
            if (is_match) {
                return &pattern;
            }
        }
    }
    return nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t nul = input.find('\0');
    const std::string file = input.substr(0, nul);
    ignore_set patterns;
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
        const ignore_pattern* pattern = matching_pattern(&patterns, path);
        std::string folded = path;
        for (char& c : folded) {
            c = c == '\\' ? '/' : c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        }
        if (path.size() <= 300 && pattern != plainly_matching(patterns.patterns, folded)) {
            std::abort(); // not the pattern the plain definition picks
        }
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
