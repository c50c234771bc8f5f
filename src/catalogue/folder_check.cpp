#include "folder_check.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "fold.h"
#include "nearest_row.h"
#include "path_name.h"
#include "platform.h"
#include "row_lookup.h"

namespace {

// Suggestions shown for one file left out.
constexpr size_t max_suggestions = 3;

// A row that a run would pack.
struct found_row {
    uint32_t row;           // its index in the list
    uint64_t size;          // the file's size when probed
    std::string path;       // where it was found, relative to the working folder
    file_identity identity; // what it is; all zero when it could not be told
};

// Files known by what they are, so that a file reached by two paths is one file.
using identity_set = std::set<identity_key>;

void add_identity(identity_set* set, const file_identity& id) {
    if (id.device != 0 || id.file != 0) {
        set->insert(key_of(id));
    }
}

bool holds(const identity_set& set, const file_identity& id) {
    return set.count(key_of(id)) != 0;
}

// Whether a host path spells a row exactly, separators aside.
bool spells_row(const std::string& path, const char* row) {
    size_t i = 0;
    for (; i < path.size() && row[i] != '\0'; ++i) {
        const bool both_separators = (path[i] == '/' || path[i] == '\\') && row[i] == '\\';
        if (path[i] != row[i] && !both_separators) {
            return false;
        }
    }
    return i == path.size() && row[i] == '\0';
}

// The row form of a host path: backslashes between its components.
std::string as_row(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// "file" or "files", as `count` asks.
const char* file_noun(size_t count) {
    return count == 1 ? "file" : "files";
}

// A file this large cannot be an entry: its size does not fit the info block's 32 bits.
constexpr uint64_t max_entry_size = uint64_t{1} << 32;

// Probes the rows as a run does, in list order, through `lookup`, and keeps those found: those a
// run would pack in `found`, those it would refuse for their size in `too_large`. Returns false,
// after saying so, when a lookup was refused memory: the report would be built on a folder seen in
// part.
bool probe_rows(row_lookup* lookup, const path_list* list, const check_request* request,
                std::vector<found_row>* found, std::vector<found_row>* too_large) {
    for (uint32_t i = 0; i < list->row_count; ++i) {
        std::string path;
        file_stamp stamp{};
        const int fd = open_row(lookup, list->rows[i], &path, &stamp);
        if (fd == open_refused_memory) {
            tell_lookup_refused(list->rows[i]);
            return false;
        }
        if (fd < 0) {
            continue;
        }
        if (request->look_at_found != nullptr) {
            request->look_at_found(request->look_context, list->rows[i], fd, stamp);
        }
        (void)close_fd(fd); // only looked at
        const found_row row = {i, stamp.size, path, stamp.identity};
        (row.size >= max_entry_size ? too_large : found)->push_back(row);
    }
    return true;
}

void show_packed(const path_list* list, ignore_set* patterns, const std::vector<found_row>& found) {
    print("Files a run would pack:\n");
    for (const found_row& f : found) {
        print("  %s (%llu bytes)", list->rows[f.row], static_cast<unsigned long long>(f.size));
        if (!spells_row(f.path, list->rows[f.row])) {
            print(", found at %s", shown_name(f.path).c_str());
        }
        const ignore_pattern* pattern = matching_pattern(patterns, f.path);
        if (pattern != nullptr) {
            print(", packed though %s matches it: a row names it",
                  describe_pattern(*pattern).c_str());
        }
        print("\n");
    }
    if (found.empty()) {
        print("  none\n");
    }
}

// What is said of one file that a run would leave out.
struct left_out_file {
    std::string path; // relative to the working folder, with the host's separators
    std::string why;  // "" when nothing more can be said
    uint32_t twin_of; // the row it is a letter-case twin of; no_row = none
};

constexpr uint32_t no_row = UINT32_MAX;

// Why a regular file that no row reaches is left out, or "" when nothing more can be said.
// Suggestions of other rows are not made when `is_list_too_high`: they would all point below
// the folder the list should not have had.
left_out_file why_left_out(row_index* index, const path_list* list,
                           const std::unordered_map<uint32_t, const found_row*>& found_by_row,
                           const std::string& path, bool is_list_too_high) {
    left_out_file file{path, "", no_row};
    if (host_separator != '\\' && path.find('\\') != std::string::npos) {
        // No row can name it, whatever the row says: a row's backslash is a folder.
        std::string folders = path;
        std::replace(folders.begin(), folders.end(), '\\', '/');
        file.why = "a name with a backslash, which Windows cannot hold; were they meant to be "
                   "the folders ";
        file.why += shown_name(folders) + "?";
        return file;
    }
    const std::string row_form = as_row(path);
    const std::vector<uint32_t> rows = likely_rows(index, row_form, max_suggestions);
    if (!rows.empty() && same_name_ignoring_case(list->rows[rows[0]], row_form)) {
        const char* row = list->rows[rows[0]];
        const auto found = found_by_row.find(rows[0]);
        if (found == found_by_row.end()) {
            file.why = std::string("the row \"") + row + "\" names it, but it cannot be read";
        } else {
            file.why = std::string("only letter case tells it from the row \"") + row +
                       "\", which is found at " + shown_name(found->second->path);
            file.twin_of = rows[0];
        }
        return file;
    }
    for (const uint32_t row : is_list_too_high ? std::vector<uint32_t>{} : rows) {
        // A row whose file is here as well points to a stale copy or a twin rather than to a
        // file to rename: the two differ, and only one is packed.
        file.why += (file.why.empty() ? "perhaps meant for \"" : " or \"") +
                    std::string(list->rows[row]) + "\"" +
                    (found_by_row.count(row) != 0 ? " (already in this folder)" : "");
    }
    if (file.why.empty()) {
        const std::string problem = check_list_name(row_form);
        if (!problem.empty()) {
            file.why = "no row can name it: the name " + problem;
        }
    }
    return file;
}

// The first component of a row or host path, either separator.
std::string_view top_folder(std::string_view path) {
    const size_t end = path.find_first_of("\\/");
    return end == std::string_view::npos ? std::string_view{} : path.substr(0, end);
}

// The folders that every row of the list has too many, when nothing in the working folder
// lies in the first of them: the list was then most likely made in a folder above the game's
// data.
struct extra_folders {
    std::string prefix; // as every row begins, a backslash after each folder ("Game\DATA\");
                        // "" = none
    size_t count;       // how many folders prefix holds
};

// Of the folders that every row begins with (letter case ignored), those before the first that
// the working folder holds at its top, or all of them. None when the working folder holds the
// first, or there are fewer than two rows (one proves nothing) or nothing in the folder (an
// empty folder has another story).
extra_folders folders_too_high(const path_list* list, const std::vector<folder_entry>& entries) {
    if (list->row_count < 2 || entries.empty()) {
        return {"", 0};
    }
    const std::string_view first = list->rows[0];
    size_t common = first.rfind('\\') + 1; // 0 when the first row has no folder
    for (uint32_t i = 1; i < list->row_count && common > 0; ++i) {
        const std::string_view row = list->rows[i];
        size_t same = 0;
        while (same < common && same < row.size() &&
               fold_ascii(row[same]) == fold_ascii(first[same])) {
            ++same;
        }
        if (same < common) {
            common = same == 0 ? 0 : first.substr(0, same).rfind('\\') + 1; // whole folders only
        }
    }
    std::vector<std::string> tops; // the working folder's top folders, folded, sorted
    for (const folder_entry& entry : entries) {
        const std::string_view top = top_folder(entry.path);
        if (!top.empty()) {
            tops.push_back(fold_ascii(std::string(top)));
        }
    }
    std::sort(tops.begin(), tops.end());
    size_t count = 0;
    for (size_t start = 0, end = 0; start < common; start = end + 1, ++count) {
        end = first.find('\\', start);
        if (std::binary_search(tops.begin(), tops.end(),
                               fold_ascii(std::string(first.substr(start, end - start))))) {
            return {std::string(first.substr(0, start)), count}; // none when it is the first
        }
    }
    return {std::string(first.substr(0, common)), count};
}

// The entries of the working folder, in byte order of their paths. Returns 0, or -1 when memory
// was refused (standard error says so).
int sorted_folder_files(std::vector<folder_entry>* listed) {
    std::vector<folder_entry>& entries = *listed;
    if (list_folder_files(&entries) != 0) {
        print_error("patchmaker: out of memory while listing the folder\n");
        return -1;
    }
    std::sort(entries.begin(), entries.end(),
              [](const folder_entry& a, const folder_entry& b) { return a.path < b.path; });
    return 0;
}

// The files of the folder that no row reaches, sorted into those left out and those a pattern
// matches (each with its pattern).
struct unreached_files {
    std::vector<left_out_file> left_out;
    std::vector<std::pair<std::string, const ignore_pattern*>> ignored;
};

// Adds the files of the listed folder whose names no row can hold to those left out, but for
// those among `entries`, which are told as every other file of the folder is.
void add_refused(const std::vector<refused_file>& refused, const std::vector<folder_entry>& entries,
                 std::vector<left_out_file>* left_out) {
    identity_set in_folder;
    for (const folder_entry& entry : entries) {
        if (entry.kind == entry_file) {
            add_identity(&in_folder, entry.identity);
        }
    }
    for (const refused_file& file : refused) {
        file_identity id{};
        if (identify_path(file.path.c_str(), &id) != 0 || !holds(in_folder, id)) {
            left_out->push_back(
                {file.path, "no row can name it: the name " + file.problem, no_row});
        }
    }
}

unreached_files sort_unreached(row_index* index, const path_list* list,
                               const std::vector<found_row>& found,
                               const std::vector<found_row>& too_large,
                               const std::vector<folder_entry>& entries,
                               const check_request* request, bool is_list_too_high) {
    // The run's own files, the list, and every file a row reaches, by what they are: a file
    // that a run packs through a link inside the folder is not left out where it really lies,
    // and a list that is a link in the folder is the list.
    std::unordered_set<std::string> skipped(request->own_files,
                                            request->own_files + request->own_file_count);
    identity_set reached;
    for (size_t i = 0; i < request->own_file_count; ++i) {
        file_identity id{};
        if (identify_path(request->own_files[i], &id) == 0) {
            add_identity(&reached, id);
        }
    }
    file_identity list_id{};
    if (request->list_file != nullptr && identify_path(request->list_file, &list_id) == 0) {
        add_identity(&reached, list_id);
    }
    std::unordered_map<uint32_t, const found_row*> found_by_row;
    for (const found_row& f : found) {
        skipped.insert(f.path);
        add_identity(&reached, f.identity);
        found_by_row[f.row] = &f;
    }
    unreached_files unreached;
    for (const found_row& f : too_large) {
        skipped.insert(f.path);
        add_identity(&reached, f.identity);
        unreached.left_out.push_back({f.path,
                                      std::string("the row \"") + list->rows[f.row] +
                                          "\" names it, but it is 4 GiB or larger, which no "
                                          "patch entry can hold",
                                      no_row});
    }
    for (const folder_entry& entry : entries) {
        if (skipped.count(entry.path) != 0 ||
            (entry.kind == entry_file && holds(reached, entry.identity))) {
            continue;
        }
        file_identity target{};
        if (entry.kind == entry_link_outside && (list_id.device != 0 || list_id.file != 0) &&
            identify_path(entry.path.c_str(), &target) == 0 && is_same_file(target, list_id)) {
            continue; // the list, kept elsewhere and linked in
        }
        // A file that a row names is the run's business, whatever a pattern says: if the run
        // cannot pack it (it cannot be read, or only letter case tells it from a packed row),
        // that is told.
        const bool is_named_by_row =
            entry.kind == entry_file && names_a_row(index, as_row(entry.path));
        const ignore_pattern* pattern =
            is_named_by_row ? nullptr : matching_pattern(request->patterns, entry.path);
        if (pattern != nullptr) {
            unreached.ignored.emplace_back(entry.path, pattern);
            continue;
        }
        const std::string why =
            entry.kind == entry_link_outside    ? "a symbolic link that leads outside this folder"
            : entry.kind == entry_link_nowhere  ? "a symbolic link that leads nowhere"
            : entry.kind == entry_closed_folder ? "a folder whose contents cannot be read"
            : entry.kind == entry_unexaminable  ? "cannot be examined: " + entry.reason
                                                : "";
        unreached.left_out.push_back(
            !why.empty() ? left_out_file{entry.path, why, no_row}
                         : why_left_out(index, list, found_by_row, entry.path, is_list_too_high));
    }
    if (request->refused != nullptr) {
        add_refused(*request->refused, entries, &unreached.left_out);
    }
    return unreached;
}

// The folder below the working folder that holds every file found and left out, when a run
// inside it would find more of them at listed paths than a run here does: the check was then
// most likely run in a folder above the mod's. In the host's spelling; "" when there is none.
// A file is looked up once for each folder of the part all paths share, and only while what
// lies below that folder is short enough to be a row, so the cost grows with the paths' bytes.
std::string folder_to_run_in(row_index* index, const std::vector<found_row>& found,
                             const std::vector<left_out_file>& left_out) {
    std::vector<std::string_view> paths;
    for (const found_row& f : found) {
        paths.emplace_back(f.path);
    }
    for (const left_out_file& file : left_out) {
        paths.emplace_back(file.path);
    }
    if (paths.empty()) {
        return "";
    }
    const std::string_view first = paths[0];
    size_t common = first.size();
    for (const std::string_view path : paths) {
        common = static_cast<size_t>(
            std::mismatch(path.begin(),
                          path.begin() + static_cast<long>(std::min(common, path.size())),
                          first.begin())
                .first -
            path.begin());
    }
    const size_t last = first.substr(0, common).rfind(host_separator); // the shared folders' end
    for (size_t cut = first.find(host_separator); last != std::string_view::npos && cut <= last;
         cut = first.find(host_separator, cut + 1)) {
        size_t named = 0;
        for (const std::string_view path : paths) {
            const std::string_view below = path.substr(cut + 1);
            const bool is_row_name =
                below.size() <= max_name_length &&
                (host_separator == '\\' || below.find('\\') == std::string_view::npos);
            named += is_row_name && names_a_row(index, as_row(std::string(below))) ? 1 : 0;
        }
        if (named > found.size()) {
            return std::string(first.substr(0, cut));
        }
    }
    return "";
}

// What the check learnt of the folder, before any of it is printed.
struct folder_report {
    std::vector<found_row> found;
    unreached_files unreached;
    extra_folders too_high; // the folders every row has too many; none when prefix is ""
    std::string run_inside; // the folder to run in instead (folder_to_run_in); "" = none
};

// The last line of a report that is not ready: why, and what to do about it.
std::string next_step(const folder_report& report, const check_request* request) {
    if (!report.run_inside.empty()) {
        const std::string folder = shown_name(report.run_inside);
        return "Not ready: every file here lies in \"" + folder +
               "\", where the list's paths begin; run inside \"" + folder + "\".";
    }
    const std::string& prefix = report.too_high.prefix;
    if (!prefix.empty()) {
        return "Not ready: every row has \"" + prefix + "\" too many; drop it from every row, " +
               "or make the list again from inside \"" + prefix.substr(0, prefix.size() - 1) +
               "\".";
    }
    const size_t left_count = report.unreached.left_out.size();
    std::string why = report.found.empty()
                          ? "no listed file is in this folder, so a run would make no patch"
                          : "";
    if (left_count > 0) {
        why += (why.empty() ? "" : ", and ") + std::to_string(left_count) + " " +
               file_noun(left_count) + " would be left out";
    }
    const bool is_one = left_count == 1;
    const std::string what_to_do =
        left_count > 0 && request->is_list_file
            ? std::string(is_one ? "add it to the list, name it in .patchignore, or move it"
                                 : "add them to the list, name them in .patchignore, or move them")
        : left_count > 0
            ? std::string(is_one ? "name it in .patchignore, move it, or give --paths a list file "
                                   "that names it"
                                 : "name them in .patchignore, move them, or give --paths a list "
                                   "file that names them")
        : request->list_file == nullptr
            ? "give --paths the list of your copy of the game, or run in the mod's folder"
            : "run in the mod's folder, whose files lie at the list's paths";
    return "Not ready: " + why + "; " + what_to_do + ".";
}

void show_left_out(const std::vector<left_out_file>& left_out) {
    print("\nFiles in this folder that a run would leave out:\n");
    for (const left_out_file& file : left_out) {
        print("  %s%s%s\n", shown_name(file.path).c_str(), file.why.empty() ? "" : ": ",
              file.why.c_str());
    }
    if (left_out.empty()) {
        print("  none\n");
    }
}

void show_ignored(const std::vector<std::pair<std::string, const ignore_pattern*>>& ignored,
                  bool is_listed) {
    if (ignored.empty()) {
        return;
    }
    if (!is_listed) {
        print("\n%llu %s in this folder %s ignored by .patchignore or a built-in pattern "
              "(--show-ignored lists them).\n",
              static_cast<unsigned long long>(ignored.size()), file_noun(ignored.size()),
              ignored.size() == 1 ? "is" : "are");
        return;
    }
    print("\nFiles in this folder that patterns ignore:\n");
    for (const auto& [path, pattern] : ignored) {
        print("  %s: %s\n", shown_name(path).c_str(), describe_pattern(*pattern).c_str());
    }
}

} // namespace

void tell_letter_case_twins(row_lookup* lookup, const path_list* list,
                            const std::vector<folder_entry>& entries) {
    // Most folders hold no two names that differ in letter case alone: find those first, so
    // that the rows are looked at only when there are some.
    std::unordered_map<std::string, std::vector<const std::string*>> spellings;
    for (const folder_entry& entry : entries) {
        if (entry.kind == entry_file) {
            spellings[fold_path(entry.path)].push_back(&entry.path);
        }
    }
    for (auto it = spellings.begin(); it != spellings.end();) {
        it = it->second.size() > 1 ? std::next(it) : spellings.erase(it);
    }
    for (uint32_t i = 0; i < list->row_count && !spellings.empty(); ++i) {
        const auto twins = spellings.find(fold_path(list->rows[i]));
        if (twins == spellings.end()) {
            continue;
        }
        std::string packed;
        const int fd = open_row(lookup, list->rows[i], &packed);
        if (fd < 0) {
            continue; // none of them opens: the check says so of each
        }
        (void)close_fd(fd); // only looked up
        std::string others;
        size_t other_count = 0;
        for (const std::string* path : twins->second) {
            if (*path != packed) {
                others += (others.empty() ? "" : ", ") + shown_name(*path);
                ++other_count;
            }
        }
        print_error("patchmaker: \"%s\" is in this folder in more than one letter case: %s is "
                    "packed, %s %s not\n",
                    list->rows[i], shown_name(packed).c_str(), others.c_str(),
                    other_count == 1 ? "is" : "are");
    }
}

int check_folder(const path_list* list, const check_request* request) {
    row_lookup lookup; // the folder's listings, read once for the probes and the twins
    folder_report report{};
    std::vector<found_row> too_large;
    if (!probe_rows(&lookup, list, request, &report.found, &too_large)) {
        return -1;
    }
    std::vector<folder_entry> entries;
    if (sorted_folder_files(&entries) != 0) {
        return -1;
    }
    report.too_high = folders_too_high(list, entries);
    row_index* index = index_rows(list);
    report.unreached = sort_unreached(index, list, report.found, too_large, entries, request,
                                      !report.too_high.prefix.empty());
    report.run_inside = folder_to_run_in(index, report.found, report.unreached.left_out);
    free_row_index(index);
    const size_t left_count = report.unreached.left_out.size();
    const int status = !report.found.empty() && left_count == 0 ? 0 : 1;
    if (request->counts_only) {
        print("found %llu\nleft-out %llu\nrows %llu\n",
              static_cast<unsigned long long>(report.found.size()),
              static_cast<unsigned long long>(left_count),
              static_cast<unsigned long long>(list->row_count));
        return status;
    }
    show_packed(list, request->patterns, report.found);
    tell_letter_case_twins(&lookup, list, entries);
    show_left_out(report.unreached.left_out);
    show_ignored(report.unreached.ignored, request->show_ignored);
    const extra_folders& too_high = report.too_high;
    if (!too_high.prefix.empty() && report.run_inside.empty()) {
        const std::string folders = too_high.count == 1
                                        ? std::string("one folder")
                                        : std::to_string(too_high.count) + " folders";
        print("\nEvery row of the list begins with \"%s\", and nothing in this folder lies in a "
              "folder of that name: the list was probably made %s too high. Make it again from "
              "inside \"%.*s\", or drop \"%s\" from every row.\n",
              too_high.prefix.c_str(), folders.c_str(),
              static_cast<int>(too_high.prefix.size() - 1), too_high.prefix.c_str(),
              too_high.prefix.c_str());
    }
    const std::string found_line =
        request->found_line != nullptr ? request->found_line(request->look_context) : "";
    if (!found_line.empty()) {
        print("\n%s\n", found_line.c_str());
    }
    print("\n%llu %s would be packed, %llu %s in this folder would be left out.\n",
          static_cast<unsigned long long>(report.found.size()), file_noun(report.found.size()),
          static_cast<unsigned long long>(left_count), file_noun(left_count));
    if (status != 0) {
        print("%s\n", next_step(report, request).c_str());
    }
    return status;
}
