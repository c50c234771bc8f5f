// embed_path_list LIST SOURCE: the build step that makes the built-in table from a path list.
//
// It loads LIST with the parser that `patchmaker --paths LIST` runs (the path_lists library),
// so a list the build accepts is exactly one that --paths accepts: UTF-8 or UTF-16, forward
// slashes, every rule and every message alike. A refused list stops the build with the message
// --paths would give. An accepted list's rows, as loaded (decoded, slashes turned, blank lines
// left out), become SOURCE: C++ that defines master_paths[] and master_path_count (see
// master_paths.h). SOURCE is rewritten only when its bytes change, so that an unchanged table
// is not compiled again.
//
// Exit status: 0 when SOURCE holds the list, 1 when the list is refused, 2 when the command
// line is wrong or SOURCE cannot be written. A cross build runs a copy built for the build
// machine (see catalogue_list.cmake).

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "path_list.h"
#include "platform.h"

namespace {

// The file name of a path, for the generated source's first line.
std::string_view base_name(std::string_view path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The C++ source of the table. A row keeps the name rules, so it is printable ASCII without a
// double quote; only the backslash needs escaping in a string literal, and the quote is
// escaped all the same.
std::string table_source(const path_list* list, std::string_view list_name) {
    std::string source = "// Generated from ";
    source += base_name(list_name);
    source += " by embed_path_list; change the list, not this file.\n"
              "#include \"master_paths.h\"\n\nconst char* const master_paths[] = {\n";
    for (uint32_t i = 0; i < list->row_count; ++i) {
        source += "    \"";
        for (const char* c = list->rows[i]; *c != '\0'; ++c) {
            if (*c == '\\' || *c == '"') {
                source += '\\';
            }
            source += *c;
        }
        source += "\",\n";
    }
    source += "};\n\nconst uint32_t master_path_count =\n"
              "    static_cast<uint32_t>(sizeof master_paths / sizeof master_paths[0]);\n";
    return source;
}

// Whether the file `name` holds exactly `text`.
bool holds(const char* name, const std::string& text) {
    const int fd = open_input(name);
    if (fd == -1) {
        return false;
    }
    std::string old(text.size() + 1, '\0'); // one byte more shows a longer file
    const int64_t got = read_fd(fd, old.data(), old.size());
    (void)close_fd(fd); // only read from
    return got == static_cast<int64_t>(text.size()) && old.compare(0, text.size(), text) == 0;
}

// Writes `text` to a temporary file beside `name` and renames it over `name`. Returns 0 or -1.
int replace_with(const char* name, const std::string& text) {
    const std::string temp = std::string(name) + ".tmp";
    (void)remove_file(temp.c_str()); // a leftover of a build that was stopped
    const int fd = create_new(temp.c_str());
    if (fd == -1) {
        return -1;
    }
    const bool is_written =
        write_fd(fd, text.data(), text.size()) == static_cast<int64_t>(text.size());
    const bool is_closed = close_fd(fd) == 0;
    if (!is_written || !is_closed || replace_file(temp.c_str(), name) != 0) {
        (void)remove_file(temp.c_str()); // nothing to keep of a failed write
        return -1;
    }
    return 0;
}

// Writes the source of the loaded list. Returns the exit status.
int write_table(const path_list* list, const char* list_name, const char* source_name) {
    const std::string source = table_source(list, list_name);
    if (holds(source_name, source)) {
        return 0;
    }
    if (replace_with(source_name, source) != 0) {
        print_error("embed_path_list: cannot write %s\n", source_name);
        return 2;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        print_error("usage: embed_path_list LIST SOURCE\n");
        return 2;
    }
    path_list list{};
    std::string problem;
    if (load_path_list(argv[1], &list, &problem) != 0) {
        print_error("embed_path_list: %s\n", problem.c_str());
        return 1;
    }
    const int status = write_table(&list, argv[1], argv[2]);
    free_path_list(&list);
    return status;
}
