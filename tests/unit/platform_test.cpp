// The POSIX platform layer below a mod folder: what list_folder_files reports of a folder, a
// folder's names as the row lookup reads them, and files known by their identity; and the
// mapped block that a run on one thread grows.

#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "refusing_heap.h"
#include "temp_folder.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a fresh working directory: list_folder_files lists the working directory.
class InWorkingFolder : public WorkingFolderTest {
  protected:
    // Makes the working directory a fresh folder of its own for case `i` of a table.
    void enter_case(size_t i) const {
        const fs::path case_dir = dir / std::to_string(i);
        fs::create_directory(case_dir);
        fs::current_path(case_dir);
    }
};

class ListFolderFiles : public InWorkingFolder {};
class FolderNames : public InWorkingFolder {};

TEST_F(ListFolderFiles, RefusedMemoryIsAFailureNotAShorterList) {
    // Each allocation of the folder's listing refused in turn: the answer is -1 and no entry,
    // never a list that lacks what could not be noted.
    for (int i = 0; i < 6; ++i) {
        write_file("data/sub" + std::to_string(i) + "/a_rather_long_name_for_a_file.txt", "x");
    }
    bool was_refused = true;
    long refusals = 0;
    for (long refused = 1; was_refused; ++refused) {
        SCOPED_TRACE("allocation " + std::to_string(refused) + " refused");
        std::vector<folder_entry> entries;
        entries.reserve(64); // its own memory taken before the count starts
        allocations_before_refusal = refused;
        const int status = list_folder_files(&entries);
        was_refused = allocations_before_refusal == 0;
        allocations_before_refusal = 0;
        if (was_refused) {
            ++refusals;
            EXPECT_EQ(status, -1);
            EXPECT_TRUE(entries.empty());
        } else {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(entries.size(), 6u);
        }
    }
    EXPECT_GT(refusals, 0) << "no allocation was refused: the listing took no memory?";
}

TEST_F(FolderNames, ListsEveryNameButTheDotsAndKnowsAFolderByWhatItIs) {
    write_file("sub/A.txt", "x");
    write_file("sub/a.TXT", "y");
    fs::create_directory("sub/inner");
    fs::create_symlink("..", "sub/up");
    std::vector<listed_name> listed;
    int error = 0;
    ASSERT_EQ(read_folder("sub", &listed, &error), 0);
    std::vector<std::pair<std::string, int>> names;
    for (const listed_name& name : listed) {
        names.emplace_back(name.name, name.kind);
    }
    std::sort(names.begin(), names.end());
    // A kind the listing does not tell (some file systems leave it out) is never a wrong one.
    const std::vector<std::pair<std::string, int>> kinds{{"A.txt", listing_file},
                                                         {"a.TXT", listing_file},
                                                         {"inner", listing_folder},
                                                         {"up", listing_link}};
    ASSERT_EQ(names.size(), kinds.size());
    for (size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_EQ(names[i].first, kinds[i].first);
        if (names[i].second != listing_unknown) {
            EXPECT_EQ(names[i].second, kinds[i].second) << names[i].first;
        }
    }
    // A folder that cannot be read is a failure with the system's reason, and lists nothing,
    // even into a vector that held names before.
    EXPECT_EQ(read_folder("missing", &listed, &error), -1);
    EXPECT_EQ(error, ENOENT);
    EXPECT_TRUE(listed.empty());
    EXPECT_EQ(read_folder("sub/A.txt", &listed, &error), -1);
    EXPECT_EQ(error, ENOTDIR);
    // A link to a folder is that folder; a file or nothing is no folder.
    file_identity here{};
    file_identity through_link{};
    ASSERT_EQ(identify_folder(".", &here), 0);
    ASSERT_EQ(identify_folder("sub/up", &through_link), 0);
    EXPECT_TRUE(is_same_file(here, through_link));
    EXPECT_EQ(identify_folder("sub/A.txt", &here), -1);
    EXPECT_EQ(identify_folder("missing", &here), -1);
}

} // namespace

namespace {

// An entry as a test states it: path, kind and reason.
std::string describe(const folder_entry& entry) {
    return entry.path + " " + std::to_string(entry.kind) + " " + entry.reason;
}

file_identity identity_at(const char* name) {
    file_identity id{};
    EXPECT_EQ(identify_path(name, &id), 0) << name;
    return id;
}

TEST_F(ListFolderFiles, ReportsEachThingOnceWithWhatItIs) {
    write_file("elsewhere.txt", "outside");
    enter_case(0);
    write_file("color.pal", "abc");
    write_file("sub/AI.TXT", "ai");
    fs::create_hard_link("color.pal", "sub/hard.pal");
    fs::create_symlink("color.pal", "link.pal");
    fs::create_symlink(".", "self");
    fs::create_symlink("..", "sub/up");
    fs::create_symlink("sub", "data");
    fs::create_symlink("..", "parent");
    fs::create_symlink((dir / "elsewhere.txt").string(), "outside.txt");
    fs::create_symlink("missing.txt", "dangling.txt");
    fs::create_symlink("loop", "loop");
    ASSERT_EQ(mkfifo("pipe", 0666), 0);
    std::vector<folder_entry> entries;
    ASSERT_EQ(list_folder_files(&entries), 0);
    std::sort(entries.begin(), entries.end(),
              [](const folder_entry& a, const folder_entry& b) { return a.path < b.path; });
    std::vector<std::string> described;
    for (const folder_entry& entry : entries) {
        described.push_back(describe(entry));
    }
    const std::string loop_reason = std::strerror(ELOOP);
    EXPECT_EQ(described, (std::vector<std::string>{
                             "color.pal 0 ",
                             "dangling.txt 2 ",
                             "link.pal 0 ",
                             "loop 4 " + loop_reason,
                             "outside.txt 1 ",
                             "parent 1 ",
                             "sub/AI.TXT 0 ",
                             "sub/hard.pal 0 ",
                         }));
    // A link, a hard link and the name itself are one file; another file is another.
    const file_identity color = identity_at("color.pal");
    for (const folder_entry& entry : entries) {
        SCOPED_TRACE(entry.path);
        const bool is_color = entry.path != "sub/AI.TXT" && entry.kind == entry_file;
        EXPECT_EQ(is_same_file(entry.identity, color), is_color);
    }
    const int fd = open_beneath("sub/hard.pal");
    ASSERT_GE(fd, 0);
    file_identity opened{};
    EXPECT_EQ(identify_fd(fd, &opened), 0);
    EXPECT_EQ(close_fd(fd), 0);
    EXPECT_TRUE(is_same_file(opened, color));
    EXPECT_TRUE(is_same_file(identity_at("self"), identity_at(".")));
    EXPECT_FALSE(is_same_file(identity_at("sub"), identity_at(".")));
    file_identity none{};
    EXPECT_EQ(identify_path("missing.txt", &none), -1);
}

} // namespace

namespace {

// Where re-runs keep their records: the tool's own setting, then the XDG cache, then the home
// folder's; nothing when the environment names none (relative paths are no cache, as XDG says).
TEST(CacheFolder, FollowsTheEnvironmentInOrder) {
    struct setting {
        const char* name;
        const char* chosen; // PATCHMAKER_CACHE_DIR; nullptr = unset
        const char* xdg;    // XDG_CACHE_HOME
        const char* home;   // HOME
        std::string expected;
    };
    const setting cases[] = {
        {"the tool's own setting first", "/srv/cache", "/x", "/home/u", "/srv/cache"},
        {"a relative setting of its own is passed over", ".cache", "/x", "/home/u",
         "/x/patchmaker"},
        {"then XDG", nullptr, "/x", "/home/u", "/x/patchmaker"},
        {"a relative XDG is none", nullptr, "rel", "/home/u", "/home/u/.cache/patchmaker"},
        {"then the home folder", nullptr, nullptr, "/home/u", "/home/u/.cache/patchmaker"},
        {"nothing at all", nullptr, nullptr, nullptr, ""},
    };
    const auto set = [](const char* name, const char* value) {
        if (value == nullptr) {
            unsetenv(name);
        } else {
            setenv(name, value, 1);
        }
    };
    const char* saved_home = std::getenv("HOME");
    const std::string home = saved_home != nullptr ? saved_home : "";
    for (const setting& c : cases) {
        SCOPED_TRACE(c.name);
        set("PATCHMAKER_CACHE_DIR", c.chosen);
        set("XDG_CACHE_HOME", c.xdg);
        set("HOME", c.home);
        bool is_ignored = true;
        EXPECT_EQ(cache_folder(&is_ignored), c.expected);
        EXPECT_EQ(is_ignored, c.chosen != nullptr && c.chosen[0] != '/');
    }
    unsetenv("PATCHMAKER_CACHE_DIR");
    unsetenv("XDG_CACHE_HOME");
    set("HOME", saved_home != nullptr ? home.c_str() : nullptr);
}

TEST(IgnoreClosedReader, WriteToAPipeWithoutReaderFailsAndTheProcessGoesOn) {
    // In a child of its own, so that this process keeps its own handling of SIGPIPE. Only the
    // signal goes: write_fd must still report the broken pipe as a failure.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0) << std::strerror(errno);
    if (pid == 0) {
        (void)signal(SIGPIPE, SIG_DFL); // as a shell starts a program, whatever the runner did
        ignore_closed_reader();
        int ends[2];
        if (pipe(ends) != 0) {
            _exit(3);
        }
        (void)close(ends[0]);
        const int64_t put = write_fd(ends[1], "x", 1);
        _exit(put == -1 && errno == EPIPE ? 0 : put == -1 ? 1 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: another error than EPIPE, 2: the write succeeded";
}

// What a child printed as a transcript with its lines gathered, to a pipe or a file, and how
// it ended.
struct held_ending {
    std::string output; // standard output and standard error, in the order they were written
    int status;         // as waitpid gives it
};

// In a child of its own, so that the handler and the held transcript stay the child's: holds
// the transcript, gathers `line_count` numbered lines of copies (their pieces printed apart, as
// a run prints them), then ends with `ending`: "signal" raises SIGTERM, "error" writes a notice
// to standard error (the same pipe or file) and exits without flushing.
held_ending end_held_transcript(const std::string& ending, bool to_file, int line_count) {
    const std::string file = testing::TempDir() + "held_transcript.txt";
    int ends[2] = {-1, -1};
    if (to_file) {
        ends[1] = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    } else {
        EXPECT_EQ(pipe(ends), 0);
    }
    EXPECT_GE(ends[1], 0);
    const pid_t pid = fork();
    EXPECT_GE(pid, 0) << std::strerror(errno);
    if (pid == 0) {
        if (dup2(ends[1], STDOUT_FILENO) < 0 || dup2(ends[1], STDERR_FILENO) < 0) {
            _exit(3);
        }
        ignore_closed_reader();
        hold_transcript();
        for (int i = 0; i < line_count; ++i) {
            gather_line();
            print("Adding \"%40d\" ", i);
            print("[%d >> ", i);
            print("%d] ", i);
            print("OK\n");
            end_line();
        }
        if (ending == "signal") {
            (void)raise(SIGTERM);
        } else {
            print_error("notice\n");
        }
        _exit(0);
    }
    (void)close(ends[1]);
    std::string output;
    if (!to_file) {
        char chunk[4096];
        ssize_t got = 0;
        while ((got = read(ends[0], chunk, sizeof chunk)) > 0) {
            output.append(chunk, static_cast<size_t>(got));
        }
        (void)close(ends[0]);
    }
    held_ending ended = {"", 0};
    EXPECT_EQ(waitpid(pid, &ended.status, 0), pid);
    ended.output = to_file ? read_file(file) : output;
    return ended;
}

TEST(HeldTranscript, GoesOutWholeAndOnceBeforeStandardErrorAndOnASignal) {
    struct row {
        const char* ending;
        bool to_file;
        int line_count; // 1,200 lines are more than the buffer holds: written while gathering
    };
    const row rows[] = {
        {"signal", false, 3},    {"signal", true, 3},   {"error", false, 3},
        {"signal", false, 1200}, {"error", true, 1200},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.ending) + (r.to_file ? ", to a file, " : ", to a pipe, ") +
                     std::to_string(r.line_count) + " lines");
        std::string expected;
        for (int i = 0; i < r.line_count; ++i) {
            char line[128];
            (void)std::snprintf(line, sizeof line, "Adding \"%40d\" [%d >> %d] OK\n", i, i, i);
            expected += line;
        }
        const bool is_signal = std::strcmp(r.ending, "signal") == 0;
        if (!is_signal) {
            expected += "notice\n";
        }
        const held_ending ended = end_held_transcript(r.ending, r.to_file, r.line_count);
        EXPECT_EQ(ended.output, expected);
        if (is_signal) {
            EXPECT_TRUE(WIFSIGNALED(ended.status) && WTERMSIG(ended.status) == SIGTERM);
        } else {
            EXPECT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0);
        }
    }
}

TEST(GrowMemory, GivesTheWholeNewSizeOrNothing) {
    // In a child of its own, so that a block too short for its new size ends the child, not
    // the runner, and the address-space limit stays the child's.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0) << std::strerror(errno);
    if (pid == 0) {
        const uint64_t small = uint64_t{64} << 10;
        const uint64_t large = uint64_t{8} << 20;
        auto* block = static_cast<uint8_t*>(map_memory(small));
        if (block == nullptr) {
            _exit(3);
        }
        std::memset(block, 0x5A, small);
        block = static_cast<uint8_t*>(grow_memory(block, small, large));
        if (block == nullptr) {
            _exit(4);
        }
        std::memset(block, 0xA5, large); // every page of the new size is there
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        _exit(0); // the sanitizer reserves far more address space than any limit below
#else
        // Refused: nullptr, and the block given back all the same.
        const rlimit limit = {uint64_t{1} << 30, uint64_t{1} << 30};
        if (setrlimit(RLIMIT_AS, &limit) != 0) {
            _exit(5);
        }
        _exit(grow_memory(block, large, uint64_t{2} << 30) == nullptr ? 0 : 6);
#endif
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "4: growth refused, 6: growth past the limit granted";
}

} // namespace
