#include "program_runner.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "temp_folder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr uid_t unprivileged_id = 65534;

// The child reports a failure of its own preparation, or of exec, by these statuses.
constexpr int preparation_failed = 126;
constexpr int exec_failed = 127;

const fs::perms everyone_runs = fs::perms::owner_all | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec;

// Copies of programs that the unprivileged user can run even when the build tree lies in a
// folder only root may enter (a checkout under /root, say), by original path. Made once each
// in one folder, removed at exit.
fs::path unprivileged_copy_dir;
std::map<std::string, std::string> unprivileged_copies;

void remove_unprivileged_copies() {
    std::error_code ignored;
    fs::remove_all(unprivileged_copy_dir, ignored);
}

std::string unprivileged_program(const std::string& program) {
    const auto found = unprivileged_copies.find(program);
    if (found != unprivileged_copies.end()) {
        return found->second;
    }
    if (unprivileged_copy_dir.empty()) {
        unprivileged_copy_dir = make_temp_folder("bin");
        if (unprivileged_copy_dir.empty()) {
            return program;
        }
        std::atexit(remove_unprivileged_copies);
        fs::permissions(unprivileged_copy_dir, everyone_runs);
    }
    // One subfolder per program keeps two programs of one name apart.
    const fs::path folder = unprivileged_copy_dir / std::to_string(unprivileged_copies.size());
    fs::create_directory(folder);
    fs::permissions(folder, everyone_runs);
    const fs::path copy = folder / fs::path(program).filename();
    fs::copy_file(program, copy);
    fs::permissions(copy, everyone_runs);
    return unprivileged_copies.emplace(program, copy.string()).first->second;
}

// The environment handed to the program: ours, with `extra` laid over it.
std::vector<std::string> program_environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        env.emplace_back(*entry);
    }
    for (const std::string& setting : extra) {
        const std::string key = setting.substr(0, setting.find('=') + 1);
        std::erase_if(env,
                      [&](const std::string& e) { return e.compare(0, key.size(), key) == 0; });
        env.push_back(setting);
    }
    return env;
}

void set_limit(int resource, int64_t bytes) {
    if (bytes >= 0) {
        const rlimit limit = {static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
        if (setrlimit(resource, &limit) != 0) {
            _exit(preparation_failed);
        }
    }
}

// Runs in the forked child until exec: only calls that are safe there.
[[noreturn]] void exec_child(const fs::path& dir, const run_options& options, bool drop_root,
                             int out_fd, int err_fd, char* const* argv, char* const* envp) {
    if (!options.output_path.empty()) {
        out_fd = open(options.output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out_fd < 0) {
            _exit(preparation_failed);
        }
    }
    (void)dup2(out_fd, STDOUT_FILENO);
    (void)dup2(err_fd, STDERR_FILENO);
    const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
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
    set_limit(RLIMIT_CORE, 0);
    if (options.close_standard_streams) {
        (void)close(STDOUT_FILENO);
        (void)close(STDERR_FILENO);
    }
    sigset_t none;
    (void)sigemptyset(&none);
    (void)sigprocmask(SIG_SETMASK, &none, nullptr);
    if (chdir(dir.c_str()) != 0) {
        _exit(preparation_failed);
    }
    set_limit(RLIMIT_FSIZE, options.file_size_limit);
    set_limit(RLIMIT_AS, options.address_space_limit);
    set_limit(RLIMIT_NOFILE, options.handle_limit);
    if (drop_root && (setgroups(0, nullptr) != 0 || setgid(unprivileged_id) != 0 ||
                      setuid(unprivileged_id) != 0)) {
        _exit(preparation_failed);
    }
    execve(argv[0], argv, envp);
    _exit(exec_failed);
}

// Reads both pipes until the child has closed them, sending the requested signal once its
// text has appeared on standard output. Kills the child when it runs out of time.
void collect_output(pid_t pid, int& out_fd, int err_fd, const run_options& options,
                    run_result& result) {
    using clock = std::chrono::steady_clock;
    const clock::time_point deadline = clock::now() + std::chrono::seconds(options.seconds_allowed);
    bool signal_sent = options.signal_number == 0;
    bool output_closed = options.close_output_after.empty() || out_fd < 0;
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open_count = out_fd < 0 ? 1 : 2;
    while (open_count > 0) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
        const int ready = left.count() <= 0 ? 0 : poll(fds, 2, static_cast<int>(left.count()));
        if (ready == 0) {
            (void)kill(pid, SIGKILL);
            result.timed_out = true;
            ADD_FAILURE() << "the program did not end within " << options.seconds_allowed
                          << " s; killed. Its output so far:\n"
                          << result.output;
            break; // whatever it started may still hold the pipes
        }
        if (ready < 0) {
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

void close_if_open(int fd) {
    if (fd >= 0) {
        (void)close(fd); // the pipe's reading end; nothing to learn from its close
    }
}

} // namespace

std::string without_crlf(std::string text) {
    // From where the last one was: a CR the program wrote itself before its LF stays.
    for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos;) {
        text.erase(at, 1);
    }
    return text;
}

bool running_as_root() {
    return geteuid() == 0;
}

run_result run_program(const fs::path& dir, const std::string& program,
                       const std::vector<std::string>& args, const run_options& options) {
    run_result result;
    // A loader runs in the test's own account: Wine, for one, refuses a prefix it does not own.
    const bool drop_root = options.unprivileged && options.launcher.empty() && running_as_root();
    std::vector<std::string> words;
    if (!options.launcher.empty()) {
        words.push_back(options.launcher);
    }
    words.push_back(drop_root ? unprivileged_program(program) : program);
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

    if (drop_root) {
        fs::permissions(dir, options.read_only_folder ? everyone_runs : fs::perms::all);
    }
    int out_pipe[2] = {-1, -1};
    int err_pipe[2];
    if ((options.output_path.empty() && pipe2(out_pipe, O_CLOEXEC) != 0) ||
        pipe2(err_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed: " << std::strerror(errno);
        return result;
    }
    if (options.close_output_at_once) {
        // Before the fork, so that the child never has a reader to race with.
        close_if_open(out_pipe[0]);
        out_pipe[0] = -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        exec_child(dir, options, drop_root, out_pipe[1], err_pipe[1], argv.data(), envp.data());
    }
    close_if_open(out_pipe[1]);
    (void)close(err_pipe[1]);
    if (pid < 0) {
        ADD_FAILURE() << "fork failed: " << std::strerror(errno);
    } else {
        collect_output(pid, out_pipe[0], err_pipe[0], options, result);
    }
    close_if_open(out_pipe[0]);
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
        result.exit_status = 128 + result.signal_number;
    } else {
        result.exit_status = WEXITSTATUS(status);
        EXPECT_NE(result.exit_status, preparation_failed) << "the test could not prepare the child";
        EXPECT_NE(result.exit_status, exec_failed) << "cannot run " << words[0];
    }
    return result;
}
