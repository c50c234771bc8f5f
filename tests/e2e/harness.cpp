#include "harness.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "master_paths.h"

extern char** environ;

namespace {

#ifndef PATCHMAKER_PROGRAM
#error "PATCHMAKER_PROGRAM must name the program under test"
#endif
#ifndef PATCHMAKER_LAUNCHER
#define PATCHMAKER_LAUNCHER ""
#endif

constexpr const char* program_path = PATCHMAKER_PROGRAM;
constexpr const char* launcher_path = PATCHMAKER_LAUNCHER;

// Variables the program's environment gets on top of ours, "NAME=value" each (a loader's
// settings, for instance).
const char* const child_environment[] = {
#ifdef PATCHMAKER_CHILD_ENV
    PATCHMAKER_CHILD_ENV,
#endif
    nullptr};

constexpr uid_t unprivileged_id = 65534;

std::string fold(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// A copy of the program that the unprivileged user can run even when the build tree lies in a
// folder only root may enter (a checkout under /root, say). Made once, removed at exit.
std::string unprivileged_copy_dir;

void remove_unprivileged_copy() {
    std::error_code ignored;
    std::filesystem::remove_all(unprivileged_copy_dir, ignored);
}

std::string unprivileged_program() {
    if (unprivileged_copy_dir.empty()) {
        std::string pattern = std::filesystem::temp_directory_path() / "patchmaker-e2e-bin-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed: " << std::strerror(errno);
            return program_path;
        }
        unprivileged_copy_dir = pattern;
        std::atexit(remove_unprivileged_copy);
        namespace fs = std::filesystem;
        const fs::perms everyone_runs = fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec;
        fs::permissions(unprivileged_copy_dir, everyone_runs);
        const fs::path copy = fs::path(unprivileged_copy_dir) / fs::path(program_path).filename();
        fs::copy_file(program_path, copy);
        fs::permissions(copy, everyone_runs);
    }
    return (std::filesystem::path(unprivileged_copy_dir) /
            std::filesystem::path(program_path).filename())
        .string();
}

std::string host_path(std::string row) {
    std::replace(row.begin(), row.end(), '\\', '/');
    return row;
}

// The environment handed to the program: ours, with child_environment and then `extra` laid
// over it.
std::vector<std::string> program_environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        env.emplace_back(*entry);
    }
    std::vector<std::string> settings(child_environment,
                                      child_environment + std::size(child_environment) - 1);
    settings.insert(settings.end(), extra.begin(), extra.end());
    for (const std::string& setting : settings) {
        const std::string key = setting.substr(0, setting.find('=') + 1);
        std::erase_if(env,
                      [&](const std::string& e) { return e.compare(0, key.size(), key) == 0; });
        env.push_back(setting);
    }
    return env;
}

// Runs in the forked child until exec: only calls that are safe there.
[[noreturn]] void exec_child(const std::filesystem::path& dir, const run_options& options,
                             int out_fd, int err_fd, char* const* argv, char* const* envp) {
    (void)dup2(out_fd, STDOUT_FILENO);
    (void)dup2(err_fd, STDERR_FILENO);
    const int null_fd = open("/dev/null", O_RDONLY);
    (void)dup2(null_fd, STDIN_FILENO);
    // The program must meet signals as a shell would hand them over, whatever the test
    // runner ignores or blocks.
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) {
        (void)signal(signal_number, SIG_DFL);
    }
    for (int signal_number : options.ignored_signals) {
        (void)signal(signal_number, SIG_IGN);
    }
    // A signal that dumps core must not leave a core file among the outputs under test.
    const rlimit no_core = {0, 0};
    (void)setrlimit(RLIMIT_CORE, &no_core);
    if (options.close_standard_streams) {
        (void)close(STDOUT_FILENO);
        (void)close(STDERR_FILENO);
    }
    sigset_t none;
    (void)sigemptyset(&none);
    (void)sigprocmask(SIG_SETMASK, &none, nullptr);
    if (chdir(dir.c_str()) != 0) {
        _exit(126);
    }
    if (options.file_size_limit >= 0) {
        const rlimit limit = {static_cast<rlim_t>(options.file_size_limit),
                              static_cast<rlim_t>(options.file_size_limit)};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            _exit(126);
        }
    }
    if (options.address_space_limit >= 0) {
        const rlimit limit = {static_cast<rlim_t>(options.address_space_limit),
                              static_cast<rlim_t>(options.address_space_limit)};
        if (setrlimit(RLIMIT_AS, &limit) != 0) {
            _exit(126);
        }
    }
    if (options.unprivileged && PATCHMAKER_E2E_NATIVE && geteuid() == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(unprivileged_id) != 0 ||
            setuid(unprivileged_id) != 0) {
            _exit(126);
        }
    }
    execve(argv[0], argv, envp);
    _exit(127);
}

// Reads both pipes until the child has closed them, sending the requested signal once its
// text has appeared on standard output.
void collect_output(pid_t pid, int& out_fd, int err_fd, const run_options& options,
                    run_result& result) {
    bool signal_sent = options.signal_number == 0;
    bool output_closed = options.close_output_after.empty();
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open_count = 2;
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            ADD_FAILURE() << "poll failed: " << std::strerror(errno);
            break;
        }
        for (pollfd& p : fds) {
            if (p.fd < 0 || p.revents == 0) {
                continue;
            }
            char buffer[65536];
            const ssize_t got = read(p.fd, buffer, sizeof buffer);
            if (got > 0) {
                (p.fd == out_fd ? result.output : result.errors)
                    .append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                p.fd = -1;
                --open_count;
            }
        }
        if (!signal_sent && result.output.find(options.signal_after) != std::string::npos) {
            EXPECT_EQ(kill(pid, options.signal_number), 0) << std::strerror(errno);
            signal_sent = true;
            if (options.after_signal) {
                options.after_signal(pid);
            }
        }
        if (!output_closed && fds[0].fd >= 0 &&
            result.output.find(options.close_output_after) != std::string::npos) {
            (void)close(out_fd); // as a reader that has seen enough
            out_fd = -1;
            fds[0].fd = -1;
            --open_count;
            output_closed = true;
        }
    }
    EXPECT_TRUE(signal_sent) << "\"" << options.signal_after << "\" never appeared";
    EXPECT_TRUE(output_closed) << "\"" << options.close_output_after << "\" never appeared";
}

} // namespace

void expect_same(const std::string& actual, const std::string& expected, const char* what) {
    if (actual == expected) {
        return;
    }
    constexpr size_t readable_size = 4096;
    if (actual.size() <= readable_size && expected.size() <= readable_size) {
        EXPECT_EQ(actual, expected) << what;
        return;
    }
    const auto [a, e] =
        std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    const auto at = static_cast<size_t>(a - actual.begin());
    const size_t line_start = actual.rfind('\n', at == 0 ? 0 : at - 1);
    const size_t from = line_start == std::string::npos || at == 0 ? 0 : line_start + 1;
    const auto line_number =
        std::count(actual.begin(), actual.begin() + static_cast<long>(from), '\n') + 1;
    ADD_FAILURE() << what << " differ at byte " << at << " (line " << line_number
                  << "): " << actual.size() << " bytes, expected " << expected.size()
                  << "\n  actual:   " << ::testing::PrintToString(actual.substr(from, 120))
                  << "\n  expected: " << ::testing::PrintToString(expected.substr(from, 120));
}

const std::vector<std::string>& table_rows() {
    static const std::vector<std::string> rows(master_paths, master_paths + master_path_count);
    return rows;
}

uint32_t row_index(const std::string& row) {
    const auto& rows = table_rows();
    const auto found = std::find(rows.begin(), rows.end(), row);
    EXPECT_NE(found, rows.end()) << "\"" << row << "\" is not a row of the table";
    return static_cast<uint32_t>(found - rows.begin());
}

bool table_has_row_ignoring_case(const std::string& row) {
    const std::string key = fold(row);
    return std::any_of(table_rows().begin(), table_rows().end(),
                       [&](const std::string& r) { return fold(r) == key; });
}

bool running_as_root() {
    return geteuid() == 0;
}

bool permissions_bind() {
    return PATCHMAKER_E2E_NATIVE || !running_as_root();
}

void note_omitted(const char* what) {
    std::cerr << "note: " << what << " not checked: the program runs as root under a loader\n";
}

std::string block_output(const std::filesystem::path& dir, const std::string& name,
                         bool as_directory, const std::string& content) {
    namespace fs = std::filesystem;
    const std::string holder = as_directory ? name + "/old" : name;
    put_file(dir, holder, content);
    if (!as_directory) {
        fs::permissions(dir / name,
                        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }
    return holder;
}

void put_file(const std::filesystem::path& dir, const std::string& row,
              const std::string& content) {
    const std::filesystem::path path = dir / host_path(row);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::string get_file(const std::filesystem::path& dir, const std::string& name) {
    std::ifstream in(dir / host_path(name), std::ios::binary | std::ios::ate);
    EXPECT_TRUE(in.good()) << "cannot read " << name;
    // One read of the whole file: patch files of many megabytes are compared often.
    std::string content(static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
    in.seekg(0);
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    return content;
}

bool exists(const std::filesystem::path& dir, const std::string& name) {
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(dir / name, ignored));
}

std::vector<std::string> list_dir(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

run_result run_patchmaker(const std::filesystem::path& dir, const std::vector<std::string>& args,
                          const run_options& options) {
    run_result result;
    std::vector<std::string> words;
    if (launcher_path[0] != '\0') {
        words.emplace_back(launcher_path);
    }
    const bool unprivileged = options.unprivileged && PATCHMAKER_E2E_NATIVE && running_as_root();
    words.emplace_back(unprivileged ? unprivileged_program() : std::string(program_path));
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> env = program_environment(options.environment);
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    if (unprivileged) {
        // The unprivileged program must be able to create and remove its outputs here, unless
        // the test wants a folder it cannot change.
        namespace fs = std::filesystem;
        fs::permissions(dir, options.read_only_folder
                                 ? fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec
                                 : fs::perms::all);
    }
    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed: " << std::strerror(errno);
        return result;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        exec_child(dir, options, out_pipe[1], err_pipe[1], argv.data(), envp.data());
    }
    (void)close(out_pipe[1]);
    (void)close(err_pipe[1]);
    if (pid < 0) {
        ADD_FAILURE() << "fork failed: " << std::strerror(errno);
    } else {
        collect_output(pid, out_pipe[0], err_pipe[0], options, result);
    }
    if (out_pipe[0] >= 0) {
        (void)close(out_pipe[0]);
    }
    (void)close(err_pipe[0]);
    if (pid < 0) {
        return result;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) {
        result.signaled = true;
        result.signal_number = WTERMSIG(status);
    } else {
        const int code = WEXITSTATUS(status);
        result.exit_status = code == 255 ? -1 : code;
        EXPECT_NE(code, 126) << "the test could not prepare the child";
        EXPECT_NE(code, 127) << "cannot run " << words[0];
    }
    if (!result.errors.empty()) {
        // Sanitizer reports land here; a loader's noise too.
        std::cerr << "[program stderr]\n" << result.errors << "[end of program stderr]\n";
    }
    return result;
}

std::string banner() {
    return "\nVardane Patch Maker v1.0\nFree patch builder by the patchmaker developers\n\n";
}

std::string adding(const std::string& row) {
    char line[128];
    std::snprintf(line, sizeof line, "Adding \"%40s\" ", row.c_str());
    return line;
}

std::string walk_start() {
    return banner() + "Creating temp file ... OK\n"
                      "Creating patch file ... OK\n\n"
                      "Working, please wait !!!\n\n";
}

std::string success_transcript(const std::vector<std::pair<std::string, uint64_t>>& added) {
    std::string text = walk_start();
    for (const auto& [row, size] : added) {
        text += adding(row) + "[" + std::to_string(size) + " >> " + std::to_string(size) + "] OK\n";
    }
    text += "\nInserting info blocks ... OK\n"
            "Inserting sizes and positions ... OK\n"
            "\nSuccesfully added " +
            std::to_string(added.size()) + " files\n\nAll Done\n";
    return text;
}

std::string nothing_found_transcript() {
    return walk_start() + "\nNo files found - No need to make patch !!!";
}

std::string random_bytes(uint64_t size, uint64_t seed) {
    std::string bytes(size, '\0');
    uint64_t state = seed;
    for (uint64_t i = 0; i < size; i += 8) {
        // splitmix64: fast, and its output does not compress
        state += 0x9E3779B97F4A7C15u;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        z ^= z >> 31;
        std::memcpy(bytes.data() + i, &z, std::min<uint64_t>(8, size - i));
    }
    return bytes;
}

void TempDirTest::SetUp() {
    std::string pattern = (std::filesystem::temp_directory_path() / "patchmaker-e2e-XXXXXX");
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    dir = pattern;
}

void TempDirTest::TearDown() {
    if (dir.empty()) {
        return;
    }
    const char* keep = std::getenv("PATCHMAKER_KEEP_TEMP");
    if (keep != nullptr && std::string(keep) == "1") {
        std::cerr << "kept " << dir << "\n";
        return;
    }
    std::error_code ignored;
    // Files a test made unreadable or read-only are still removable: removal needs only the
    // directory's permissions, which the test never takes away.
    std::filesystem::remove_all(dir, ignored);
}
