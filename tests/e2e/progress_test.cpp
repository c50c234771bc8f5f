// Progress beside a long file: in the newer forms, with standard error on a terminal, a file
// that takes long shows how much of it is compressed after its "Adding" text, erased again by
// backspaces alone. Nothing is written to standard error otherwise. The one-second delay is
// shortened through PATCHMAKER_PROGRESS_DELAY_MS, the seam the program reads for its tests.

#include "harness.h"

#if PATCHMAKER_E2E_NATIVE

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

class Progress : public TempFolderTest {};

// Runs the program in `dir` with standard error on a new pseudo-terminal and standard output
// on the null device; returns what reached the terminal and sets *status.
std::string run_on_terminal(const fs::path& dir, const std::vector<std::string>& args,
                            int* status) {
    int master = -1;
    int slave = -1;
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0) << std::strerror(errno);
    std::vector<std::string> words = {PATCHMAKER_PROGRAM};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_RDWR);
        (void)dup2(null_fd, STDIN_FILENO);
        (void)dup2(null_fd, STDOUT_FILENO);
        (void)dup2(slave, STDERR_FILENO);
        (void)close(master);
        if (chdir(dir.c_str()) != 0 || setenv("PATCHMAKER_THREADS", "2", 1) != 0 ||
            setenv("PATCHMAKER_PROGRESS_DELAY_MS", "0", 1) != 0) {
            _exit(126);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    (void)close(slave);
    std::string seen;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got > 0) {
            seen.append(buffer, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break; // EIO once the program has closed the terminal's last handle
        }
    }
    (void)close(master);
    int wait_status = 0;
    (void)waitpid(pid, &wait_status, 0);
    *status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    return seen;
}

// Splits progress text into the percentages shown, or fails the test when it holds anything
// but "NNN%" fields, each but the first after five backspaces, and a final erasure.
std::vector<int> shown_percentages(const std::string& text) {
    const std::string erase = "\b\b\b\b\b";
    const std::string end = erase + "     " + erase;
    std::vector<int> shown;
    EXPECT_TRUE(text.ends_with(end)) << "the last figure is not erased";
    EXPECT_EQ(text.find('\r'), std::string::npos) << "a carriage return";
    const std::string body = text.substr(0, text.size() - std::min(text.size(), end.size()));
    for (size_t at = 0; at < body.size();) {
        if (at > 0) {
            EXPECT_EQ(body.compare(at, erase.size(), erase), 0) << "at byte " << at;
            at += erase.size();
        }
        const std::string field = body.substr(at, 5);
        EXPECT_EQ(field.size(), 5u);
        EXPECT_EQ(field.back(), '%') << field;
        shown.push_back(std::atoi(field.c_str()));
        at += 5;
    }
    return shown;
}

TEST_F(Progress, ShowsOnATerminalInTheNewerFormsOnly) {
    // 48 MiB that do not compress take deflate well over 100 ms, the first update's time.
    write_file(dir / "color.pal", random_bytes(uint64_t{48} << 20, 7));
    write_file(dir / "paths.txt", "color.pal\r\n");
    int status = -1;
    const std::string seen = run_on_terminal(dir, {"--paths", "paths.txt"}, &status);
    EXPECT_EQ(status, 0);
    const std::vector<int> shown = shown_percentages(seen);
    ASSERT_FALSE(shown.empty()) << "no progress shown";
    for (size_t i = 0; i < shown.size(); ++i) {
        EXPECT_GE(shown[i], 0);
        EXPECT_LE(shown[i], 100);
        if (i > 0) {
            EXPECT_GT(shown[i], shown[i - 1]) << "an update that changed nothing, or went back";
        }
    }
    // The seed command line writes nothing to standard error, terminal or not.
    EXPECT_EQ(run_on_terminal(dir, {}, &status), "");
    EXPECT_EQ(status, 0);
    // Nor do the newer forms when standard error is no terminal.
    run_options options;
    options.environment = {"PATCHMAKER_THREADS=2", "PATCHMAKER_PROGRESS_DELAY_MS=0"};
    const run_result piped = run_patchmaker(dir, {"--paths", "paths.txt"}, options);
    EXPECT_EQ(piped.exit_status, 0);
    EXPECT_EQ(piped.errors, "");
    EXPECT_TRUE(piped.output.ends_with("All Done\n"));
}

} // namespace

#endif
