// patchinfo: lists, verifies and extracts the entries of a patch file.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "extract.h"
#include "fold.h"
#include "listing.h"
#include "patch_reader.h"
#include "path_name.h"
#include "platform.h"

namespace {

constexpr int exit_sound = 0;
constexpr int exit_unsound = 1; // the file is broken, an entry could not be extracted, or
                                // standard output could not be written
constexpr int exit_usage = 2;

const char* const usage_text = "usage: patchinfo list [--json] FILE\n"
                               "       patchinfo verify FILE\n"
                               "       patchinfo extract [--force] FILE [DIR [NAME...]]\n"
                               "       patchinfo --help | --version\n";

const char* const help_text =
    "\n"
    "Shows what a patch file holds, checks it, and writes its files back out.\n"
    "\n"
    "  list     one line per entry: name, stored or compressed, unpacked size, packed size\n"
    "           and offset, then the totals; --json prints a JSON document instead\n"
    "  verify   checks every entry against the rules of the patch file's layout, prints\n"
    "           the first problem of each faulty entry; exit status 0 when sound, 1 when not\n"
    "  extract  writes every entry, or only the NAMEs given (letter case ignored, '/' or '\\'\n"
    "           between folders), under DIR (default: the current directory); refuses\n"
    "           unsafe names and names Windows cannot hold, symbolic links on the way,\n"
    "           anything but a regular file at a target, and existing files unless --force\n"
    "           is given; a file is replaced only by a complete, checked copy of its entry;\n"
    "           NAMEs come after DIR: extract FILE . NAME writes NAME into the current\n"
    "           folder; a DIR that names an entry and no folder is refused, as is one\n"
    "           that is an entry's name without its backslashes (quote such names)\n"
    "\n"
    "Options end at \"--\", so that FILE, DIR or a NAME may begin with '-'.\n";

struct command_line {
    std::string command;
    std::vector<std::string> operands;
    bool json;
    bool force;
};

int usage_error(const std::string& problem) {
    std::fprintf(stderr, "patchinfo: %s\n%sTry 'patchinfo --help' for more.\n", problem.c_str(),
                 usage_text);
    return exit_usage;
}

// Splits the arguments after the command into options and operands; "--" ends the options.
int parse_arguments(int argc, char** argv, command_line& line, std::string& problem) {
    bool options_done = false;
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        if (options_done || argument.size() < 2 || argument[0] != '-') {
            line.operands.push_back(argument);
        } else if (argument == "--") {
            options_done = true;
        } else if (argument == "--json" && line.command == "list") {
            line.json = true;
        } else if (argument == "--force" && line.command == "extract") {
            line.force = true;
        } else {
            problem = "unknown option '" + argument + "' for " + line.command;
            return -1;
        }
    }
    return 0;
}

void report_file_error(const std::string& path, const std::string& error) {
    std::fprintf(stderr, "patchinfo: %s: %s\n", path.c_str(), error.c_str());
}

// Opens the patch file and reads its directory, or reports why not.
int open_patch(const std::string& path, patch_source& source, patch_directory& directory) {
    std::string error;
    if (open_source(path.c_str(), source, error) != 0) {
        report_file_error(path, error);
        return -1;
    }
    if (read_directory(source, directory, error) != 0) {
        report_file_error(path, error);
        close_source(source);
        return -1;
    }
    return 0;
}

int run_list(const command_line& line) {
    patch_source source{};
    patch_directory directory;
    if (open_patch(line.operands[0], source, directory) != 0) {
        return exit_unsound;
    }
    close_source(source);
    const std::string text = line.json ? list_json(directory) : list_text(directory);
    std::fputs(text.c_str(), stdout);
    return exit_sound;
}

void print_problems(const patch_directory& directory, const std::vector<patch_problem>& problems) {
    for (const patch_problem& problem : problems) {
        if (problem.entry_index < 0) {
            std::printf("data region: %s\n", problem.text.c_str());
            continue;
        }
        const patch_entry& entry = directory.entries[static_cast<size_t>(problem.entry_index)];
        std::printf("entry %lld \"%s\" at offset %u: %s\n",
                    static_cast<long long>(problem.entry_index + 1),
                    printable_name(entry.name).c_str(), entry.data_offset, problem.text.c_str());
    }
}

int run_verify(const command_line& line) {
    patch_source source{};
    patch_directory directory;
    const std::string& path = line.operands[0];
    if (open_patch(path, source, directory) != 0) {
        return exit_unsound;
    }
    const std::vector<patch_problem> problems = verify_entries(source, directory);
    close_source(source);
    print_problems(directory, problems);
    const size_t count = directory.entries.size();
    if (problems.empty()) {
        std::printf("%s: OK, %llu %s\n", path.c_str(), static_cast<unsigned long long>(count),
                    count == 1 ? "entry" : "entries");
        return exit_sound;
    }
    std::printf("%s: NOT OK, %llu %s in %llu %s\n", path.c_str(),
                static_cast<unsigned long long>(problems.size()),
                problems.size() == 1 ? "problem" : "problems",
                static_cast<unsigned long long>(count), count == 1 ? "entry" : "entries");
    return exit_unsound;
}

// Whether `given`, a NAME from the command line, names the entry `entry_name`: ASCII letter
// case is ignored, as Windows ignores it, and '/' and '\\' are one separator, so that a name
// can be typed as a shell on either host would. An entry whose own name holds '/' matches the
// same way and is then refused as unsafe, which says more than "no entry is named".
bool names_entry(const std::string& entry_name, const std::string& given) {
    if (entry_name.size() != given.size()) {
        return false;
    }
    for (size_t i = 0; i < given.size(); ++i) {
        const char a = entry_name[i] == '/' ? '\\' : fold_ascii(entry_name[i]);
        const char b = given[i] == '/' ? '\\' : fold_ascii(given[i]);
        if (a != b) {
            return false;
        }
    }
    return true;
}

// Picks the entries to extract: all, or those whose names were given, each once however
// often it was named. Fails on a name that no entry has, before anything is written.
int select_entries(const command_line& line, const patch_directory& directory,
                   std::vector<size_t>& selected) {
    if (line.operands.size() <= 2) {
        for (size_t i = 0; i < directory.entries.size(); ++i) {
            selected.push_back(i);
        }
        return 0;
    }
    std::vector<bool> chosen(directory.entries.size(), false);
    int status = 0;
    for (size_t k = 2; k < line.operands.size(); ++k) {
        bool found = false;
        for (size_t i = 0; i < directory.entries.size(); ++i) {
            if (names_entry(directory.entries[i].name, line.operands[k])) {
                if (!chosen[i]) {
                    selected.push_back(i);
                }
                chosen[i] = true;
                found = true;
            }
        }
        if (!found) {
            report_file_error(line.operands[0], "no entry is named " + line.operands[k]);
            status = -1;
        }
    }
    return status;
}

int extract_into(const command_line& line, patch_source& source, const patch_directory& directory,
                 const std::vector<size_t>& selected, int directory_fd,
                 const std::filesystem::path& target) {
    const name_clashes clashes = find_name_clashes(directory);
    int status = exit_sound;
    for (const size_t i : selected) {
        const patch_entry& entry = directory.entries[i];
        std::string problem;
        if (extract_entry(source, directory, clashes, i, directory_fd, target, line.force,
                          problem) != 0) {
            std::fprintf(stderr, "patchinfo: %s: entry %llu \"%s\": %s\n", line.operands[0].c_str(),
                         static_cast<unsigned long long>(i + 1), printable_name(entry.name).c_str(),
                         problem.c_str());
            status = exit_unsound;
        } else {
            // Flushed at once, so that a reader of the transcript sees each file as it lands.
            print("extracted %s\n", printable_name(entry.name).c_str());
        }
    }
    return status;
}

// Creates DIR when it is missing and opens it once; every entry is written relative to it.
int extract_selected(const command_line& line, patch_source& source,
                     const patch_directory& directory, const std::vector<size_t>& selected) {
    const std::filesystem::path target = line.operands.size() >= 2 ? line.operands[1] : ".";
    std::error_code code;
    std::filesystem::create_directories(target, code);
    if (code) {
        report_file_error(target.string(), "cannot create the directory: " +
                                               code.default_error_condition().message());
        return exit_unsound;
    }
    const int directory_fd = open_folder(target.string().c_str());
    if (directory_fd < 0) {
        report_file_error(target.string(),
                          std::string("cannot open the directory: ") + std::strerror(errno));
        return exit_unsound;
    }
    const int status = extract_into(line, source, directory, selected, directory_fd, target);
    (void)close_fd(directory_fd); // nothing is written through a folder's handle
    return status;
}

// A word as a shell takes it back: bare when it holds only characters that no shell treats
// specially; in double quotes when that keeps every byte for a POSIX shell and a Command Prompt
// alike (names with backslashes, blanks, parentheses); else in single quotes, for a POSIX shell.
std::string shell_word(const std::string& word) {
    const auto is_plain = [](char c) {
        return c != '\0' && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || std::strchr("_-.,:+=@/", c) != nullptr);
    };
    bool is_bare = !word.empty();
    bool fits_double_quotes = word.empty() || word.back() != '\\';
    for (size_t i = 0; i < word.size(); ++i) {
        const char c = word[i];
        is_bare = is_bare && is_plain(c);
        // Inside double quotes a POSIX shell still expands $, ` and ! and takes a backslash
        // before $, `, " or another backslash as an escape; a Command Prompt expands %, and a
        // backslash at the end would escape the closing quote.
        const bool escapes =
            c == '\\' && i + 1 < word.size() && std::strchr("$`\"\\", word[i + 1]) != nullptr;
        const auto byte = static_cast<unsigned char>(c);
        fits_double_quotes = fits_double_quotes && !escapes && byte >= 0x20 && byte < 0x7F &&
                             std::strchr("$`!%\"", c) == nullptr;
    }
    if (is_bare) {
        return word;
    }
    if (fits_double_quotes) {
        return '"' + word + '"';
    }
    std::string quoted = "'";
    for (const char c : word) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// Whether `word` is `entry_name` with its separators taken out, letter case ignored: what bash
// leaves of an unquoted name, data\AI.TXT becoming dataAI.TXT. A name without a separator
// is not; names_entry() covers it.
bool is_entry_without_separators(const std::string& entry_name, const std::string& word) {
    size_t matched = 0;
    bool has_separator = false;
    for (const char c : entry_name) {
        if (c == '\\' || c == '/') {
            has_separator = true;
        } else if (matched < word.size() && fold_ascii(word[matched]) == fold_ascii(c)) {
            ++matched;
        } else {
            return false;
        }
    }
    return has_separator && matched == word.size();
}

// The entry that DIR most likely is, typed without the DIR before it, when no folder of that
// name exists: the entry DIR names, else one that a shell turned into DIR by taking out its
// backslashes. Extracting the whole patch into a new folder named like one of its files is
// never what was meant. nullptr when DIR is a folder, or no entry is like it; a folder that
// exists is taken as DIR, as asked.
const patch_entry* entry_given_for_folder(const command_line& line,
                                          const patch_directory& directory) {
    if (line.operands.size() < 2) {
        return nullptr;
    }
    const std::string& folder = line.operands[1];
    if (path_kind(folder.c_str()) == path_folder) {
        return nullptr;
    }
    for (const patch_entry& entry : directory.entries) {
        if (names_entry(entry.name, folder)) {
            return &entry;
        }
    }
    for (const patch_entry& entry : directory.entries) {
        if (is_entry_without_separators(entry.name, folder)) {
            return &entry;
        }
    }
    return nullptr;
}

// `word` as the entry name it most likely stood for: itself when it names an entry or none is
// like it, else the name of the entry that it is without separators.
std::string restored_name(const patch_directory& directory, const std::string& word) {
    const patch_entry* unquoted = nullptr;
    for (const patch_entry& entry : directory.entries) {
        if (names_entry(entry.name, word)) {
            return word;
        }
        if (unquoted == nullptr && is_entry_without_separators(entry.name, word)) {
            unquoted = &entry;
        }
    }
    return unquoted != nullptr ? unquoted->name : word;
}

// Says why DIR was refused and shows the command that extracts the names given into the
// current folder, quoted so that it can be pasted, with each name that lost its backslashes to
// the shell given back its entry's name.
int refuse_entry_for_folder(const command_line& line, const patch_directory& directory,
                            const patch_entry& entry) {
    bool needs_dashes = false;
    for (const std::string& operand : line.operands) {
        needs_dashes = needs_dashes || operand.rfind('-', 0) == 0;
    }
    std::string command = "patchinfo extract ";
    command += line.force ? "--force " : "";
    command += needs_dashes ? "-- " : "";
    command += shell_word(line.operands[0]) + " .";
    for (size_t k = 1; k < line.operands.size(); ++k) {
        command += ' ';
        command += shell_word(restored_name(directory, line.operands[k]));
    }
    const std::string folder = printable_name(line.operands[1]);
    const std::string file = printable_name(line.operands[0]);
    if (names_entry(entry.name, line.operands[1])) {
        std::fprintf(stderr, "patchinfo: \"%s\" is an entry of %s, not a folder\n", folder.c_str(),
                     file.c_str());
    } else {
        std::fprintf(stderr,
                     "patchinfo: \"%s\" is not a folder but the entry \"%s\" of %s with its "
                     "backslashes lost; quote a name that holds a backslash\n",
                     folder.c_str(), printable_name(entry.name).c_str(), file.c_str());
    }
    std::fprintf(stderr, "patchinfo: to extract %s into the current folder, run: %s\n",
                 line.operands.size() == 2 ? "it" : "them", command.c_str());
    return exit_usage;
}

int run_extract(const command_line& line) {
    patch_source source{};
    patch_directory directory;
    if (open_patch(line.operands[0], source, directory) != 0) {
        return exit_unsound;
    }
    const patch_entry* given = entry_given_for_folder(line, directory);
    if (given != nullptr) {
        const int status = refuse_entry_for_folder(line, directory, *given);
        close_source(source);
        return status;
    }
    std::vector<size_t> selected;
    int status = exit_unsound;
    if (select_entries(line, directory, selected) == 0) {
        status = extract_selected(line, source, directory, selected);
    }
    close_source(source);
    return status;
}

// Runs the command line and returns its exit status, before standard output is closed.
int run(int argc, char** argv) {
    if (argc < 2) {
        return usage_error("no command given");
    }
    command_line line{argv[1], {}, false, false};
    if (line.command == "--help" || line.command == "-h") {
        std::printf("%s%s", usage_text, help_text);
        return exit_sound;
    }
    if (line.command == "--version") {
        // NAME VERSION first, which scripts read; then what GNU tools say, as patchmaker does.
        std::printf("patchinfo %s\n%s\nLicense: %s\n"
                    "This is free software: you are free to change and redistribute it.\n"
                    "There is NO WARRANTY, to the extent permitted by law.\n",
                    PATCHINFO_VERSION, PATCHMAKER_COPYRIGHT, PATCHMAKER_LICENSE);
        return exit_sound;
    }
    if (line.command != "list" && line.command != "verify" && line.command != "extract") {
        return usage_error("unknown command '" + line.command + "'");
    }
    std::string problem;
    if (parse_arguments(argc, argv, line, problem) != 0) {
        return usage_error(problem);
    }
    if (line.operands.empty()) {
        return usage_error(line.command + " needs a FILE");
    }
    if (line.command != "extract" && line.operands.size() > 1) {
        return usage_error(line.command + " takes one FILE");
    }
    if (line.command == "list") {
        return run_list(line);
    }
    return line.command == "verify" ? run_verify(line) : run_extract(line);
}

// Output that never arrived must not pass for success: a full disk shows only when the
// buffered text is flushed and the stream closed, as in the standard tools. A stream that was
// closed before the run and never written to is no failure.
int finish_stdout(int status) {
    const bool written = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    const bool closed = std::fclose(stdout) == 0 || errno == EBADF;
    if (written && closed) {
        return status;
    }
    std::fprintf(stderr, "patchinfo: cannot write to standard output\n");
    return exit_unsound;
}

} // namespace

int main(int argc, char** argv) {
    // Past a file-size limit a write must fail rather than end the process, so that extract
    // removes its temporary file; on Windows, standard output keeps "\n" as it is.
    prepare_process();
    return finish_stdout(run(argc, argv));
}
