// Progress beside a long file: in the newer forms, with standard error on a terminal, a file
// that takes long shows how much of it is compressed. When standard output shows on that
// terminal too, the figure follows the transcript's "Adding" text and is erased by backspaces
// alone; when it goes elsewhere, the figure and the file's row stand on a line of their own
// that each update overwrites. Nothing is written to standard error otherwise. The one-second
// delay is shortened through PATCHMAKER_PROGRESS_DELAY_MS, the seam the program reads for its
// tests.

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
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

class Progress : public TempFolderTest {};

// Runs the program in `dir` with standard error on a new pseudo-terminal `columns` wide (0:
// one that does not say), and standard output on the same terminal or on the null device;
// returns what reached the terminal, byte for byte (no "\n" made "\r\n"), and sets *status.
std::string run_on_terminal(const fs::path& dir, const std::vector<std::string>& args, int* status,
                            bool output_on_terminal = false, unsigned short columns = 80) {
    int master = -1;
    int slave = -1;
    winsize size{};
    size.ws_row = columns == 0 ? 0 : 24;
    size.ws_col = columns;
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0) << std::strerror(errno);
    termios modes{};
    EXPECT_EQ(tcgetattr(slave, &modes), 0) << std::strerror(errno);
    modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    EXPECT_EQ(tcsetattr(slave, TCSANOW, &modes), 0) << std::strerror(errno);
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
        (void)dup2(output_on_terminal ? slave : null_fd, STDOUT_FILENO);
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

// Fails the test unless the percentages shown lie in 0..100 and each update changed the figure
// and went forward; and unless at least one was shown.
void expect_rising(const std::vector<int>& shown) {
    EXPECT_FALSE(shown.empty()) << "no progress shown";
    for (size_t i = 0; i < shown.size(); ++i) {
        EXPECT_GE(shown[i], 0);
        EXPECT_LE(shown[i], 100);
        if (i > 0) {
            EXPECT_GT(shown[i], shown[i - 1]) << "an update that changed nothing, or went back";
        }
    }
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

// Splits the text of a progress line into the percentages shown, or fails the test unless each
// update is a carriage return, "NNN%" and `name` after a blank (nothing when `name` is empty),
// and the end blanks that line out and returns to its start.
std::vector<int> shown_on_own_line(const std::string& text, const std::string& name) {
    const std::string tail = name.empty() ? "" : " " + name;
    const std::string end = "\r" + std::string(5 + tail.size(), ' ') + "\r";
    std::vector<int> shown;
    EXPECT_TRUE(text.ends_with(end)) << "the line is not erased: " << text;
    const std::string body = text.substr(0, text.size() - std::min(text.size(), end.size()));
    const size_t update_size = 1 + 5 + tail.size();
    EXPECT_EQ(body.size() % update_size, 0u) << body;
    for (size_t at = 0; at + update_size <= body.size(); at += update_size) {
        const std::string update = body.substr(at, update_size);
        EXPECT_EQ(update[0], '\r') << update;
        EXPECT_EQ(update[5], '%') << update;
        EXPECT_EQ(update.substr(6), tail) << update;
        shown.push_back(std::atoi(update.c_str() + 1));
    }
    return shown;
}

// 48 MiB that do not compress take deflate well over 100 ms, the first update's time.
constexpr uint64_t long_file_size = uint64_t{48} << 20;

TEST_F(Progress, ShowsOnATerminalInTheNewerFormsOnly) {
    write_file(dir / "color.pal", random_bytes(long_file_size, 7));
    write_file(dir / "paths.txt", "color.pal\r\n");
    int status = -1;
    expect_rising(
        shown_on_own_line(run_on_terminal(dir, {"--paths", "paths.txt"}, &status), "color.pal"));
    EXPECT_EQ(status, 0);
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

TEST_F(Progress, FollowsTheAddingTextWhenTheTranscriptIsOnTheTerminalToo) {
    write_file(dir / "color.pal", random_bytes(long_file_size, 7));
    write_file(dir / "paths.txt", "color.pal\r\n");
    int status = -1;
    const std::string seen = run_on_terminal(dir, {"--paths", "paths.txt"}, &status, true);
    EXPECT_EQ(status, 0);
    // The figures stand between the "Adding" text and the rest of its line, and take nothing
    // of the transcript with them.
    const std::string transcript = success_transcript({{"color.pal", long_file_size}});
    const size_t from = transcript.find(adding("color.pal")) + adding("color.pal").size();
    ASSERT_TRUE(seen.starts_with(transcript.substr(0, from))) << seen;
    const size_t to = seen.find('[', from);
    ASSERT_NE(to, std::string::npos) << seen;
    expect_rising(shown_percentages(seen.substr(from, to - from)));
    EXPECT_EQ(seen.substr(0, from) + seen.substr(to), transcript);
}

TEST_F(Progress, NamesTheRowCutToTheTerminalsWidth) {
    // The file under a row of 57 characters (the first test shows a short one whole).
    const std::string long_row = "art\\critters\\HMWARRAA\\frames\\walk_cycle_north_east_04.FRM";
    write_file(dir / row_path(long_row), random_bytes(long_file_size, 7));
    write_file(dir / "paths.txt", long_row + "\r\n");
    struct width_case {
        const char* name;
        unsigned short columns;
        std::string shown; // the row as the line shows it
    };
    const width_case cases[] = {
        // 39 columns used, 6 of them by the figure: "..." and the row's last 30 characters.
        {"40 columns", 40, "..." + long_row.substr(long_row.size() - 30)},
        {"a terminal that does not say its width: 80 columns", 0, long_row},
        {"no room for a name", 12, ""},
    };
    for (const width_case& c : cases) {
        SCOPED_TRACE(c.name);
        int status = -1;
        const std::string seen =
            run_on_terminal(dir, {"--paths", "paths.txt", "--full"}, &status, false, c.columns);
        EXPECT_EQ(status, 0);
        expect_rising(shown_on_own_line(seen, c.shown));
    }
}

} // namespace

#endif
