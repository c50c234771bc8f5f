#include "nearest_row.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "edit_distance.h"
#include "fold.h"
#include "path_name.h"
#include "platform.h"

namespace {

// A name shared by many folders could make one file cost thousands of distances; the first
// rows of that name, in list order, are enough to rank.
constexpr size_t max_same_name_rows = 256;
// The rows measured for one file at the most, so that a list crafted to make every row a
// candidate costs no more than this many distances a file.
constexpr size_t max_candidates = 1024;
// The typo index holds an 8-byte fingerprint and a row number for every form of every indexed
// file name: a name of n bytes has n + 1 forms, so a row of the longest name (255 bytes) costs
// 4 KiB and one of a usual name (12 bytes) about 200 bytes. The whole index stays within this
// many bytes; a folder whose forms would not fit is searched by file name alone.
constexpr size_t max_typo_index_size = size_t{64} << 20;

using row_numbers = std::vector<uint32_t>;

// One form of a file name: its fingerprint and the row it comes from. Two forms with the same
// fingerprint are not always the same form, which only adds a row to the candidates: every
// candidate is measured before it is suggested.
struct name_form {
    uint64_t fingerprint;
    uint32_t row;
};
constexpr size_t form_size = sizeof(name_form);

// The rows of one folder, and the forms of their file names, letter case ignored, sorted by
// fingerprint. Built the first time a file of the folder is looked up.
struct folder_names {
    row_numbers rows;             // the folder's rows, in list order
    bool is_indexed;              // whether forms has been built from rows (or given up on)
    std::vector<name_form> forms; // empty when the folder did not fit the index
};

// Where a path's last component begins.
size_t name_start(std::string_view path) {
    const size_t slash = path.rfind('\\');
    return slash == std::string_view::npos ? 0 : slash + 1;
}

// The fingerprint of a text is its bytes as the digits of a number in base fingerprint_base,
// modulo 2^64. Dropping one character then takes the part before it, shifted down one digit,
// plus the part after it, so all the forms of a name cost one pass over it, not one each.
constexpr uint64_t fingerprint_base = 1099511628211u;

// The fingerprints of a name and of each form of it with one character dropped; neighbouring
// equal characters give one form.
std::vector<uint64_t> form_fingerprints(std::string_view name) {
    const size_t n = name.size();
    std::vector<uint64_t> after(n + 1, 0); // after[i]: the digits from i on, in place
    std::vector<uint64_t> shift(n + 1, 1); // shift[i]: fingerprint_base to the (n - 1 - i)
    for (size_t i = n; i-- > 0;) {
        after[i] = static_cast<unsigned char>(name[i]) * shift[i] + after[i + 1];
        if (i > 0) {
            shift[i - 1] = shift[i] * fingerprint_base;
        }
    }
    std::vector<uint64_t> prints = {after[0]};
    uint64_t before = 0; // the digits before i, as a number of their own
    for (size_t i = 0; i < n; ++i) {
        if (i == 0 || name[i] != name[i - 1]) {
            prints.push_back(before * shift[i] + after[i + 1]);
        }
        before = before * fingerprint_base + static_cast<unsigned char>(name[i]);
    }
    return prints;
}

} // namespace

struct row_index {
    const path_list* list;
    std::unordered_map<std::string, row_numbers> by_name;    // folded file name -> rows
    std::unordered_map<std::string, folder_names> by_folder; // folded folder -> its rows
    size_t typo_index_size;               // bytes the folders' forms hold together, at most
                                          // max_typo_index_size
    std::vector<std::string> sorted_rows; // every row folded, in byte order; built by the
                                          // first names_a_row(), empty until then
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
    if (!names.is_indexed) {
        names.is_indexed = true;
        size_t form_count = 0;
        for (const uint32_t row : names.rows) {
            form_count += std::strlen(index->list->rows[row]) + 1; // at most this many forms
        }
        if (form_count * form_size > max_typo_index_size - index->typo_index_size) {
            return nullptr; // left out of the typo search, and never tried again
        }
        names.forms.reserve(form_count);
        for (const uint32_t row : names.rows) {
            const std::string path = folded_row(index, row);
            for (const uint64_t print :
                 form_fingerprints(std::string_view(path).substr(name_start(path)))) {
                names.forms.push_back({print, row});
            }
        }
        std::sort(names.forms.begin(), names.forms.end(),
                  [](const name_form& x, const name_form& y) {
                      return x.fingerprint != y.fingerprint ? x.fingerprint < y.fingerprint
                                                            : x.row < y.row;
                  });
        index->typo_index_size += form_count * form_size;
    }
    return names.forms.empty() ? nullptr : &names;
}

// The rows worth measuring for `path` (folded): those of its file name anywhere, and those of
// its folder whose name shares a form with its own. Sorted, without repeats, at most
// max_candidates.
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
        for (const uint64_t print : form_fingerprints(name)) {
            auto it = std::lower_bound(
                folder->forms.begin(), folder->forms.end(), print,
                [](const name_form& form, uint64_t key) { return form.fingerprint < key; });
            for (; it != folder->forms.end() && it->fingerprint == print &&
                   rows.size() < max_candidates;
                 ++it) {
                rows.push_back(it->row);
            }
        }
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

} // namespace

row_index* index_rows(const path_list* list) {
    auto* index = new row_index{list, {}, {}, 0, {}};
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
    std::vector<uint32_t> rows;
    if (path.size() > max_name_length) {
        return rows; // no row is this long, or near it: the name rules say why it is left out
    }
    const std::string folded = fold_ascii(path);
    size_t best = SIZE_MAX - 1;
    for (const uint32_t row : candidates(index, folded)) {
        const size_t distance = edit_distance(folded, folded_row(index, row), best);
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

bool names_a_row(row_index* index, std::string_view path) {
    if (index->sorted_rows.empty()) {
        index->sorted_rows.reserve(index->list->row_count);
        for (uint32_t row = 0; row < index->list->row_count; ++row) {
            index->sorted_rows.push_back(folded_row(index, row));
        }
        std::sort(index->sorted_rows.begin(), index->sorted_rows.end());
    }
    return std::binary_search(index->sorted_rows.begin(), index->sorted_rows.end(),
                              fold_ascii(std::string(path)));
}
