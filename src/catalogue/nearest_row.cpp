#include "nearest_row.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "platform.h"

namespace {

// A name shared by many folders could make one file cost thousands of distances; the first
// rows of that name, in list order, are enough to rank.
constexpr size_t max_same_name_rows = 1024;
// The typo index costs about a kilobyte a row; a folder of more rows than this (only a made-up
// list has one) is searched by file name alone, which keeps --check bounded in time and memory.
constexpr size_t max_typo_folder_rows = 65536;

using row_numbers = std::vector<uint32_t>;

// The rows of one folder, by their file names and every form of those with one character
// dropped, letter case ignored. Built the first time a file of the folder is looked up.
struct folder_names {
    row_numbers rows; // the folder's rows, in list order
    bool is_indexed;  // whether forms has been built from rows
    std::unordered_map<std::string, row_numbers> forms;
};

// Where a path's last component begins.
size_t name_start(std::string_view path) {
    const size_t slash = path.rfind('\\');
    return slash == std::string_view::npos ? 0 : slash + 1;
}

// A name and each form of it with one character dropped, without repeats.
std::vector<std::string> forms_of(const std::string& name) {
    std::vector<std::string> forms = {name};
    for (size_t i = 0; i < name.size(); ++i) {
        std::string form = name.substr(0, i) + name.substr(i + 1);
        if (std::find(forms.begin(), forms.end(), form) == forms.end()) {
            forms.push_back(std::move(form));
        }
    }
    return forms;
}

// The edit distance of two strings, where changing, adding or dropping a character, or
// swapping two neighbours, counts one (optimal string alignment).
size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<size_t> before(b.size() + 1);
    std::vector<size_t> last(b.size() + 1);
    std::vector<size_t> current(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) {
        last[j] = j;
    }
    for (size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            current[j] = std::min({last[j] + 1, current[j - 1] + 1, last[j - 1] + change});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                current[j] = std::min(current[j], before[j - 2] + 1);
            }
        }
        std::swap(before, last);
        std::swap(last, current);
    }
    return last[b.size()];
}

} // namespace

struct row_index {
    const path_list* list;
    std::unordered_map<std::string, row_numbers> by_name;    // folded file name -> rows
    std::unordered_map<std::string, folder_names> by_folder; // folded folder -> its rows
};

namespace {

std::string folded_row(const row_index* index, uint32_t row) {
    return fold_ascii(index->list->rows[row]);
}

const folder_names* indexed_folder(row_index* index, const std::string& folder) {
    const auto found = index->by_folder.find(folder);
    if (found == index->by_folder.end()) {
        return nullptr;
    }
    folder_names& names = found->second;
    if (names.rows.size() > max_typo_folder_rows) {
        return nullptr;
    }
    if (!names.is_indexed) {
        for (const uint32_t row : names.rows) {
            const std::string path = folded_row(index, row);
            for (std::string& form : forms_of(path.substr(name_start(path)))) {
                names.forms[std::move(form)].push_back(row);
            }
        }
        names.is_indexed = true;
    }
    return &names;
}

// The rows worth measuring for `path` (folded): those of its file name anywhere, and those of
// its folder whose name shares a form with its own. Sorted, without repeats.
row_numbers candidates(row_index* index, const std::string& path) {
    const size_t start = name_start(path);
    const std::string name = path.substr(start);
    row_numbers rows;
    const auto same_name = index->by_name.find(name);
    if (same_name != index->by_name.end()) {
        const row_numbers& named = same_name->second;
        rows.assign(named.begin(),
                    named.begin() + static_cast<long>(std::min(named.size(), max_same_name_rows)));
    }
    const folder_names* folder = indexed_folder(index, path.substr(0, start));
    if (folder != nullptr) {
        for (const std::string& form : forms_of(name)) {
            const auto found = folder->forms.find(form);
            if (found != folder->forms.end()) {
                rows.insert(rows.end(), found->second.begin(), found->second.end());
            }
        }
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

} // namespace

row_index* index_rows(const path_list* list) {
    auto* index = new row_index{list, {}, {}};
    for (uint32_t row = 0; row < list->row_count; ++row) {
        const std::string path = folded_row(index, row);
        const size_t start = name_start(path);
        index->by_name[path.substr(start)].push_back(row);
        index->by_folder[path.substr(0, start)].rows.push_back(row);
    }
    return index;
}

void free_row_index(row_index* index) {
    delete index;
}

std::vector<uint32_t> likely_rows(row_index* index, const std::string& path, size_t max_count) {
    const std::string folded = fold_ascii(path);
    size_t best = SIZE_MAX;
    std::vector<uint32_t> rows;
    for (const uint32_t row : candidates(index, folded)) {
        const size_t distance = edit_distance(folded, folded_row(index, row));
        if (distance < best) {
            best = distance;
            rows.clear();
        }
        if (distance == best && rows.size() < max_count) {
            rows.push_back(row);
        }
    }
    return rows;
}
