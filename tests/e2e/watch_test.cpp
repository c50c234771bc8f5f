// Watch mode end to end: a watching patchmaker in a mod folder, its build lines read from a pipe
// as they come. Every wait is for a line (or a message) with a time limit that only catches a
// hung program; nothing sleeps to let the program catch up. Each case runs twice: with the host's
// watcher and with the stat pass that PATCHMAKER_WATCH=poll forces. Against the Windows build
// under Wine, whose watcher reports no change below the top folder, both are the stat pass;
// the cases that need POSIX signals, resource limits or a lock that Windows would see are
// left out there.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// A safety net for a hung program, far above any build's time; never a measurement.
constexpr int seconds_allowed = 60;

// A watching patchmaker, and what it has written so far.
struct watcher {
    pid_t pid = -1;
    int out_fd = -1;
    int err_fd = -1;
    std::string output;    // standard output not yet taken by next_line()
    std::string errors;    // all of standard error
    bool is_ended = false; // both pipes reached their end
};

// Starts `patchmaker ARGS` in `dir` (through the launcher, if any) with the test's cache,
// `environment` laid over ours, and a limit on the size of a file it writes when
// `file_size_limit` is positive.
watcher start_watcher(const fs::path& dir, const std::vector<std::string>& args,
                      const std::vector<std::string>& environment, long file_size_limit = 0) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        env_text.emplace_back(*e);
    }
    const std::vector<std::string> program_env = program_environment();
    env_text.insert(env_text.end(), program_env.begin(), program_env.end());
    env_text.insert(env_text.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (std::string& e : env_text) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> arg_text = program_command(args);
    std::vector<char*> argv;
    for (std::string& a : arg_text) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    int out_pipe[2];
    int err_pipe[2];
    EXPECT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);
    watcher w;
    w.pid = fork();
    if (w.pid == 0) {
        (void)dup2(out_pipe[1], STDOUT_FILENO);
        (void)dup2(err_pipe[1], STDERR_FILENO);
        for (int signal_number : {SIGINT, SIGTERM, SIGPIPE, SIGXFSZ}) {
            (void)signal(signal_number, SIG_DFL);
        }
        sigset_t none;
        (void)sigemptyset(&none);
        (void)sigprocmask(SIG_SETMASK, &none, nullptr);
        if (file_size_limit > 0) {
            const rlimit limit = {static_cast<rlim_t>(file_size_limit),
                                  static_cast<rlim_t>(file_size_limit)};
            (void)setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (chdir(dir.c_str()) != 0) {
            _exit(126);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    (void)close(out_pipe[1]);
    (void)close(err_pipe[1]);
    w.out_fd = out_pipe[0];
    w.err_fd = err_pipe[0];
    return w;
}

// Reads what the program writes until `is_done` says enough, both pipes end, or the time is
// up. Returns whether `is_done` was satisfied.
template <typename Done> bool read_until(watcher* w, Done is_done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds_allowed);
    while (!is_done()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (w->is_ended || left.count() <= 0) {
            return false;
        }
        pollfd fds[2] = {{w->out_fd, POLLIN, 0}, {w->err_fd, POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        bool is_open = false;
        for (pollfd& p : fds) {
            if (p.fd < 0 || (p.revents & (POLLIN | POLLHUP)) == 0) {
                is_open = is_open || p.fd >= 0;
                continue;
            }
            char buffer[4096];
            const ssize_t got = read(p.fd, buffer, sizeof buffer);
            std::string& to = p.fd == w->out_fd ? w->output : w->errors;
            if (got > 0) {
                to.append(buffer, static_cast<size_t>(got));
                is_open = true;
            } else if (p.fd == w->out_fd) {
                (void)close(w->out_fd);
                w->out_fd = -1;
            } else {
                (void)close(w->err_fd);
                w->err_fd = -1;
            }
        }
        w->is_ended = w->out_fd < 0 && w->err_fd < 0;
    }
    return true;
}

// The next build line, without its line end; "" (and a failure) when none came in time.
std::string next_line(watcher* w) {
    const bool has_line = read_until(w, [&] { return w->output.find('\n') != std::string::npos; });
    EXPECT_TRUE(has_line) << "no build line; standard error so far:\n" << w->errors;
    if (!has_line) {
        return "";
    }
    const size_t end = w->output.find('\n');
    std::string line = w->output.substr(0, end);
    w->output.erase(0, end + 1);
    if (is_launched() && !line.empty() && line.back() == '\r') {
        line.pop_back(); // the Windows build's line end
    }
    return line;
}

// Whether the wait status `status` is that of a watcher ended by `signal_number`. Wine turns
// SIGINT into the console's Ctrl-C, which ends a Windows program with 0xC000013A, seen here as
// its low byte.
bool is_ended_by(int status, int signal_number) {
    if (is_launched()) {
        return signal_number == SIGINT && WIFEXITED(status) && WEXITSTATUS(status) == 0x3A;
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == signal_number;
}

// Waits until standard error holds `text`.
void wait_for_error(watcher* w, const std::string& text) {
    EXPECT_TRUE(read_until(w, [&] { return w->errors.find(text) != std::string::npos; }))
        << "waited for \"" << text << "\" on standard error, which holds:\n"
        << w->errors;
}

// Ends the watcher with `signal_number` (0: wait for it to end by itself) and returns its
// wait status.
int end_watcher(watcher* w, int signal_number) {
    if (signal_number != 0) {
        (void)kill(w->pid, signal_number);
    }
    (void)read_until(w, [] { return false; });
    int status = 0;
    EXPECT_EQ(waitpid(w->pid, &status, 0), w->pid);
    for (int* fd : {&w->out_fd, &w->err_fd}) {
        if (*fd >= 0) {
            (void)close(*fd);
            *fd = -1;
        }
    }
    return status;
}

// "Built patch000.dat: P packed, C copied in S.SS s" as "P packed, C copied", the time left
// out; the line itself when it is not one of those.
std::string counts_of(const std::string& line) {
    static const std::regex built(
        "Built patch000\\.dat: (\\d+ packed, \\d+ copied) in \\d+\\.\\d\\d s");
    std::smatch match;
    return std::regex_match(line, match, built) ? match[1].str() : line;
}

class Watch : public TempFolderTest, public ::testing::WithParamInterface<const char*> {
  protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        mod = dir / "mod";
        fs::create_directories(mod);
        write_file(dir / "paths.txt", "data\\a.txt\ndata\\b.txt\nc.txt\ndata\\new\\deep\\e.txt\n");
    }

    // The environment that picks this case's watcher.
    std::vector<std::string> environment(std::vector<std::string> more = {}) const {
        more.push_back(std::string("PATCHMAKER_WATCH=") + GetParam());
        return more;
    }

    watcher start(std::vector<std::string> args = {}, std::vector<std::string> env = {},
                  long file_size_limit = 0) {
        std::vector<std::string> all = {"--watch", "--paths", "../paths.txt"};
        if (std::find(args.begin(), args.end(), "--settle") == args.end()) {
            // Long enough for a test's change of two steps (a folder made, a file moved into
            // it) to settle as one even on a busy machine, where a build in between would
            // report a state the case does not expect.
            args.insert(args.end(), {"--settle", "200"});
        }
        all.insert(all.end(), args.begin(), args.end());
        return start_watcher(mod, all, environment(env), file_size_limit);
    }

    // Puts `bytes` at `row` in the mod folder in one step (written beside, then renamed into
    // place), so that no build can see half of it.
    void put(const std::string& row, const std::string& bytes) {
        const fs::path staged = dir / "staged";
        write_file(staged, bytes);
        fs::create_directories((mod / row_path(row)).parent_path());
        fs::rename(staged, mod / row_path(row));
    }

    // Checks that patch000.dat is, byte for byte, what a --full run makes of the same files
    // with `list`.
    void expect_as_full_run(const std::string& list = "../paths.txt") {
        const fs::path full = dir / "full";
        fs::remove_all(full);
        fs::create_directories(full);
        for (const std::string& path : tree(mod)) {
            const fs::path from = mod / path;
            if (path != patch_name && fs::is_regular_file(from)) {
                fs::create_directories((full / path).parent_path());
                fs::copy_file(from, full / path);
            }
        }
        const run_result result = run_patchmaker(full, {"--paths", list, "--full"});
        ASSERT_EQ(result.exit_status, 0) << result.errors;
        expect_same(read_file(mod / patch_name), read_file(full / patch_name), "patch000.dat");
    }

    // What the mod folder holds besides the files the test put there: no fresh file of a build.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> found;
        for (const std::string& name : list_dir(mod)) {
            if (name.rfind(".patchmaker-", 0) == 0 || name == temp_name) {
                found.push_back(name);
            }
        }
        return found;
    }

    fs::path mod;
};

TEST_P(Watch, FollowsEditsAddsDeletesAndRenames) {
    put("data\\a.txt", "first");
    put("c.txt", random_bytes(300, 1));
    watcher w = start();
    EXPECT_EQ(counts_of(next_line(&w)), "2 packed, 0 copied");
    expect_as_full_run();
    struct step {
        const char* name;
        std::function<void()> change;
        const char* counts;
    };
    const step steps[] = {
        {"edit", [&] { put("data\\a.txt", std::string(500, 'a')); }, "1 packed, 1 copied"},
        {"add", [&] { put("data\\b.txt", random_bytes(200, 2)); }, "1 packed, 2 copied"},
        {"delete", [&] { fs::remove(mod / "c.txt"); }, "0 packed, 2 copied"},
        {"rename into a folder made after the start",
         [&] {
             fs::create_directories(mod / "data/new/deep");
             fs::rename(mod / "data/b.txt", mod / "data/new/deep/e.txt");
         },
         "1 packed, 1 copied"},
        {"edit in that folder, where only its own watch sees it",
         [&] { put("data\\new\\deep\\e.txt", "edited"); }, "1 packed, 1 copied"},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.name);
        s.change();
        EXPECT_EQ(counts_of(next_line(&w)), s.counts);
        expect_as_full_run();
    }
    fs::remove(mod / "data/a.txt");
    fs::remove(mod / "data/new/deep/e.txt");
    EXPECT_EQ(next_line(&w), "Removed patch000.dat: no listed file is in this folder");
    EXPECT_FALSE(path_exists(mod / patch_name));
    const int status = end_watcher(&w, SIGINT);
    EXPECT_TRUE(is_ended_by(status, SIGINT)) << status;
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_P(Watch, BurstOfWritesWithinTheSettleTimeMakesOneBuild) {
    put("data\\a.txt", "a");
    put("c.txt", "c");
    watcher w = start_watcher(mod, {"--watch", "--paths", "../paths.txt", "--settle", "3000"},
                              environment());
    EXPECT_EQ(counts_of(next_line(&w)), "2 packed, 0 copied");
    std::string written;
    for (int i = 0; i < 100; ++i) {
        written += "line " + std::to_string(i) + "\n";
        write_file(mod / "data/a.txt", written); // emptied and written again, as editors do
    }
    // A build started before the burst ended would have packed a shorter file.
    EXPECT_EQ(counts_of(next_line(&w)), "1 packed, 1 copied");
    expect_as_full_run();
    put("c.txt", "sentinel");
    EXPECT_EQ(counts_of(next_line(&w)), "1 packed, 1 copied");
    expect_as_full_run();
    (void)end_watcher(&w, SIGTERM);
}

TEST_P(Watch, IgnoredFilesAndOutputsStartNoBuild) {
    write_file(mod / ".patchignore", "*.txt\n");
    put("data\\a.txt", "a");
    watcher w = start({"--settle", "0"});
    EXPECT_EQ(counts_of(next_line(&w)), "1 packed, 0 copied");
    put("notes.txt", "mine");      // matched by the pattern, named by no row
    put("old.bak", "backup");      // a built-in pattern
    put(file_list_name, "a list"); // the run's outputs
    put(temp_name, "staged");
    put(".patchmaker-1-0000000000000000.new", "a build's fresh file");
    // A new file no row names is told and starts no build. Once the first is told, every
    // change before it was seen, and a build that one of them started wrongly has begun; the
    // watcher builds before it reads on, so once the second is told that build's line is out.
    put("unlisted.dat", "x");
    wait_for_error(&w, "unlisted.dat is not packed");
    put("unlisted2.dat", "x");
    wait_for_error(&w, "unlisted2.dat is not packed");
    put("data\\a.txt", "sentinel"); // listed, and matched by the pattern: a build
    EXPECT_EQ(counts_of(next_line(&w)), "1 packed, 0 copied");
    (void)end_watcher(&w, SIGINT);
    EXPECT_EQ(w.output, "");
    EXPECT_EQ(w.errors.find("notes.txt"), std::string::npos) << w.errors;
    EXPECT_EQ(w.errors.find("old.bak"), std::string::npos) << w.errors;
}

TEST_P(Watch, TakesUpAChangedListAndPatterns) {
    put("data\\a.txt", "a");
    put("f.txt", "not listed yet");
    watcher w = start({"--settle", "0"});
    EXPECT_EQ(counts_of(next_line(&w)), "1 packed, 0 copied");
    // Both saved in one step, as many editors save: with no settle time, a build could
    // otherwise read a file cut short.
    write_file(dir / "staged", "data\\a.txt\nf.txt\n");
    fs::rename(dir / "staged", dir / "paths.txt");
    EXPECT_EQ(counts_of(next_line(&w)), "1 packed, 1 copied");
    expect_as_full_run();
    put(".patchignore", "*.log\n");
    EXPECT_EQ(counts_of(next_line(&w)), "0 packed, 2 copied");
    put("x.log", "now ignored");
    put("y.dat", "told");
    wait_for_error(&w, "y.dat is not packed");
    (void)end_watcher(&w, SIGINT);
    EXPECT_EQ(w.errors.find("x.log"), std::string::npos) << w.errors;
}

TEST_P(Watch, TakesUpAFileAddedToTheListFolder) {
    write_file(dir / "game/data/a.txt", "the game's");
    put("data\\a.txt", "a");
    put("c.txt", "not a row yet");
    watcher w =
        start_watcher(mod, {"--watch", "--paths", "../game", "--settle", "0"}, environment());
    EXPECT_EQ(counts_of(next_line(&w)), "1 packed, 0 copied");
    write_file(dir / "staged", "the game's too");
    fs::rename(dir / "staged", dir / "game/c.txt");
    EXPECT_EQ(counts_of(next_line(&w)), "1 packed, 1 copied");
    expect_as_full_run("../game");
    (void)end_watcher(&w, SIGINT);
}

#if PATCHMAKER_E2E_NATIVE
TEST_P(Watch, SignalDuringABuildLeavesTheLastGoodPatch) {
    for (const int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal_number));
        fs::remove(mod / patch_name); // the first build packs anew, with no record to use
        put("data\\a.txt", "a");
        watcher w = start({}, {"PATCHMAKER_HOLD_BUILD=2"});
        EXPECT_EQ(counts_of(next_line(&w)), "1 packed, 0 copied");
        const std::string good = read_file(mod / patch_name);
        put("data\\a.txt", std::string(1000, 'b'));
        wait_for_error(&w, "build 2 held");
        EXPECT_EQ(leftovers().size(), 2u); // the build is under way: its fresh files exist
        const int status = end_watcher(&w, signal_number);
        EXPECT_TRUE(is_ended_by(status, signal_number)) << status;
        EXPECT_EQ(read_file(mod / patch_name), good);
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

// The cases of a build that fails or cannot replace the patch file: what stays, what is told,
// and that watching goes on.
TEST_P(Watch, FailedBuildsLeaveTheLastGoodPatchAndKeepWatching) {
    constexpr long size_limit = 8192; // a larger file fails its write, as on a full disk
    put("data\\a.txt", random_bytes(20000, 3));
    write_file(mod / patch_name, "an older patch");
    watcher w = start({}, {}, size_limit);
    wait_for_error(&w, "patchmaker: build failed: ");
    EXPECT_EQ(read_file(mod / patch_name), "an older patch");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    put("data\\a.txt", "small");
    EXPECT_EQ(counts_of(next_line(&w)), "1 packed, 0 copied");
    const std::string good = read_file(mod / patch_name);
    struct failure {
        const char* name;
        std::function<void()> change;
        std::string told;
    };
    const failure failures[] = {
        {"a file grows past what the disk takes",
         [&] { put("data\\a.txt", random_bytes(20000, 4)); },
         "; patch000.dat is the previous build\n"},
        {"the list is edited into one the rules refuse",
         [&] { write_file(dir / "paths.txt", "data\\..\\a.txt\n"); },
         "paths.txt:1: \"data\\..\\a.txt\" has a \"..\" component; patch000.dat is the "
         "previous build\n"},
    };
    for (const failure& f : failures) {
        SCOPED_TRACE(f.name);
        w.errors.clear();
        f.change();
        wait_for_error(&w, f.told);
        EXPECT_EQ(w.errors.rfind("patchmaker: build failed: ", 0), 0u) << w.errors;
        EXPECT_EQ(read_file(mod / patch_name), good);
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
    write_file(dir / "paths.txt", "data\\a.txt\n");
    put("data\\a.txt", "small again");
    EXPECT_EQ(counts_of(next_line(&w)), "1 packed, 0 copied");
    expect_as_full_run();
    // A link at the patch file's name stays a link, as a run refuses to write through one.
    fs::remove(mod / patch_name);
    fs::create_symlink("elsewhere.dat", mod / patch_name);
    w.errors.clear();
    put("data\\a.txt", "after the link");
    wait_for_error(&w, "build failed: patch000.dat is a link, a folder or a file that may not "
                       "be written, so it cannot be replaced");
    EXPECT_TRUE(fs::is_symlink(mod / patch_name));
    EXPECT_FALSE(path_exists(mod / "elsewhere.dat"));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    (void)end_watcher(&w, SIGINT);
}

TEST_P(Watch, WaitsForAPatchFileInUseAndReplacesItOnceFree) {
    put("data\\a.txt", "a");
    watcher w = start();
    EXPECT_EQ(counts_of(next_line(&w)), "1 packed, 0 copied");
    const std::string good = read_file(mod / patch_name);
    // The lock a run takes on its patch file, held here as another run would hold it.
    const int held = open((mod / patch_name).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    put("data\\a.txt", "edited while the patch is held");
    const std::string told = "patchmaker: patch000.dat is in use (is the game running?); it will "
                             "be replaced when it is free\n";
    wait_for_error(&w, told);
    EXPECT_EQ(read_file(mod / patch_name), good);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    (void)close(held);
    EXPECT_EQ(counts_of(next_line(&w)), "1 packed, 0 copied");
    expect_as_full_run();
    (void)end_watcher(&w, SIGINT);
    EXPECT_EQ(w.errors.find(told), w.errors.rfind(told)) << "told more than once:\n" << w.errors;
}
#endif

TEST_P(Watch, EndsWithZeroWhenStandardOutputIsClosed) {
    put("data\\a.txt", "a");
    watcher w = start();
    EXPECT_EQ(counts_of(next_line(&w)), "1 packed, 0 copied");
    (void)close(w.out_fd);
    w.out_fd = -1;
    put("data\\a.txt", "after the reader left");
    const int status = end_watcher(&w, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << w.errors;
    expect_as_full_run(); // the build finished whole before the line could not be written
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_P(Watch, AnnouncesTheStatPassOnce) {
    put("data\\a.txt", "a");
    watcher w = start();
    EXPECT_EQ(counts_of(next_line(&w)), "1 packed, 0 copied");
    (void)end_watcher(&w, SIGINT);
    const std::string announced = "looking for changes every 0.5 s by reading the folder";
    const bool is_forced = std::string(GetParam()) == "poll";
    EXPECT_EQ(w.errors.find(announced) != std::string::npos, is_forced || is_launched())
        << w.errors;
    if (is_launched() && !is_forced) {
        // Wine's watcher would miss every change below the top folder.
        EXPECT_NE(w.errors.find(announced + ": Wine reports no changes below the top folder"),
                  std::string::npos)
            << w.errors;
    }
    EXPECT_EQ(w.errors.find(announced), w.errors.rfind(announced)) << w.errors;
}

INSTANTIATE_TEST_SUITE_P(Watchers, Watch, ::testing::Values("native", "poll"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "poll" ? "StatPass" : "Native";
                         });

} // namespace

namespace {

// Command lines of watch mode that are refused before anything is touched.
class WatchCommandLine : public TempFolderTest {};

TEST_F(WatchCommandLine, RefusalsTouchNothingAndEndWithTwo) {
    struct refusal {
        std::vector<std::string> args;
        std::string message;
    };
    const refusal cases[] = {
        {{"--watch"}, "--watch goes with --paths LIST"},
        {{"--watch", "--settle", "10"}, "--watch goes with --paths LIST"},
        {{"--watch", "--paths", "paths.txt", "-a"}, "--watch and -a cannot be used together"},
        {{"--paths", "paths.txt", "--watch", "--full"},
         "--watch and --full cannot be used together"},
        {{"--watch", "--check", "--paths", "paths.txt"},
         "--watch and --check cannot be used together"},
        {{"--watch", "--paths", "paths.txt", "--settle", "60001"},
         "--settle takes a whole number of milliseconds from 0 to 60000, not \"60001\""},
        {{"--watch", "--paths", "paths.txt", "--settle", "-1"},
         "--settle takes a whole number of milliseconds from 0 to 60000, not \"-1\""},
        {{"--watch", "--paths", "paths.txt", "--settle", ""},
         "--settle takes a whole number of milliseconds from 0 to 60000, not \"\""},
        {{"--watch", "--paths", "paths.txt", "--settle"},
         "--settle needs a number of milliseconds"},
        {{"--paths", "paths.txt", "--settle", "5"}, "--settle goes with --watch"},
        {{"--watch", "--watch", "--paths", "paths.txt"}, "--watch is given twice"},
        {{"--watch", "--paths", "missing.txt"}, "missing.txt: no such file"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const refusal& c = cases[i];
        SCOPED_TRACE(c.message);
        const fs::path at = dir / std::to_string(i);
        fs::create_directories(at / "data");
        write_file(at / "paths.txt", "data\\a.txt\n");
        write_file(at / "data/a.txt", "a");
        write_file(at / patch_name, "an older patch");
        const run_result result = run_patchmaker(at, c.args);
        EXPECT_EQ(result.exit_status, 2);
        // With --watch there is no banner: watch mode's standard output is its build lines.
        const bool is_watch = std::find(c.args.begin(), c.args.end(), "--watch") != c.args.end();
        EXPECT_EQ(result.output, is_watch ? "" : banner());
        EXPECT_EQ(without_crlf(result.errors), "patchmaker: " + c.message + "\n");
        EXPECT_EQ(list_dir(at), (std::vector<std::string>{"data", patch_name, "paths.txt"}));
        EXPECT_EQ(read_file(at / patch_name), "an older patch");
    }
}

} // namespace
