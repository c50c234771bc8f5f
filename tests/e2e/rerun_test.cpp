// Re-runs that copy the entries of unchanged files from the previous patch file: whatever
// happened to the folder, the patch file, or the record in between, a re-run's transcript,
// status and patch bytes are a full run's.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#if PATCHMAKER_E2E_NATIVE
#include <sys/inotify.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "harness.h"
#include "run_record.h"

namespace {

namespace fs = std::filesystem;

const char* const list_text = "art\\items\\SWORD.FRM\r\n"
                              "data\\AI.TXT\r\n"
                              "data\\EMPTY.TXT\r\n"
                              "maps\\city.map\r\n"
                              "proto\\ITEMS\\OLD.PRO\r\n"
                              "sound\\SFX\\DOOR.ACM\r\n"
                              "text\\english\\NEW.MSG\r\n"
                              "text\\english\\QUOTES.TXT\r\n";

// Bytes that deflate well, of a given size.
std::string repeating(size_t size, char seed) {
    std::string text;
    while (text.size() < size) {
        text += "a line of the city map, with its tiles and its people ";
        text += seed;
    }
    return text.substr(0, size);
}

void place_mod(const fs::path& at) {
    write_file(at / "list.txt", list_text);
    write_file(at / row_path("art\\items\\SWORD.FRM"), random_bytes(3000, 11)); // stored
    write_file(at / row_path("data\\AI.TXT"), "ai");
    write_file(at / row_path("data\\EMPTY.TXT"), ""); // an entry of no bytes, copied as any other
    write_file(at / row_path("maps\\city.map"),
               repeating(70000, 'x')); // longer than Adler-32's modulus
    write_file(at / row_path("proto\\ITEMS\\OLD.PRO"), repeating(500, 'p'));
    write_file(at / row_path("sound\\SFX\\DOOR.ACM"), random_bytes(2000, 12));
    write_file(at / row_path("text\\english\\QUOTES.TXT"), repeating(5000, 'q'));
}

// Sets every file's modification time an hour back, so that none is too new to be trusted
// by its times alone.
void age(const fs::path& at) {
    const auto then = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& entry : fs::recursive_directory_iterator(at)) {
        if (entry.is_regular_file()) {
            fs::last_write_time(entry.path(), then);
        }
    }
}

struct outcome {
    run_result result;
    std::string patch;
};

outcome run_in(const fs::path& at, std::vector<std::string> args, const std::string& threads) {
    run_options options;
    options.environment = {"PATCHMAKER_THREADS=" + threads};
    outcome o{run_patchmaker(at, args, options), ""};
    if (path_exists(at / patch_name)) {
        o.patch = read_file(at / patch_name);
    }
    return o;
}

// The record the last run of this test wrote: the newest in the test's cache. (The program
// names a record by its folder's identity, which the test cannot take the same way on every
// host: under Wine it is the volume's serial number and the file index.)
fs::path newest_record() {
    fs::path newest;
    fs::file_time_type newest_time{};
    for (const auto& entry : fs::directory_iterator(test_cache_folder() / "patchmaker")) {
        if (entry.path().extension() == ".record" &&
            (newest.empty() || entry.last_write_time() > newest_time)) {
            newest = entry.path();
            newest_time = entry.last_write_time();
        }
    }
    EXPECT_FALSE(newest.empty()) << "no record was written";
    return newest;
}

// Writes `bytes` over a file and gives it its old modification time back: only its change time
// (and its bytes) tell.
void edit_keeping_time(const fs::path& file, const std::function<void(std::string*)>& edit) {
    const auto time = fs::last_write_time(file);
    std::string bytes = read_file(file);
    edit(&bytes);
    write_file(file, bytes);
    fs::last_write_time(file, time);
}

class Rerun : public TempFolderTest {};

TEST_F(Rerun, GivesTheFullRunsBytesWhateverChanged) {
    struct change {
        const char* name;
        std::function<void(const fs::path& at, const fs::path& record)> make;
        bool is_native_only;
    };
    const change changes[] = {
        {"nothing", [](const fs::path&, const fs::path&) {}, false},
        {"one file appended to",
         [](const fs::path& at, const fs::path&) {
             std::ofstream(at / "text/english/QUOTES.TXT", std::ios::app) << "one more line\n";
         },
         false},
        {"an edit of the same size with its time set back",
         [](const fs::path& at, const fs::path&) {
             edit_keeping_time(at / "proto/ITEMS/OLD.PRO", [](std::string* b) { (*b)[7] = '#'; });
         },
         false},
        {"an edit that keeps the Adler-32",
         [](const fs::path& at, const fs::path&) {
             edit_keeping_time(at / "maps/city.map", [](std::string* b) {
                 (*b)[100] = static_cast<char>((*b)[100] + 1);
                 (*b)[100 + 65521] = static_cast<char>((*b)[100 + 65521] - 1);
             });
         },
         false},
        {"a file deleted",
         [](const fs::path& at, const fs::path&) { fs::remove(at / "data/AI.TXT"); }, false},
        {"a new file",
         [](const fs::path& at, const fs::path&) {
             write_file(at / row_path("text\\english\\NEW.MSG"), "new");
         },
         false},
        {"a file renamed to another row",
         [](const fs::path& at, const fs::path&) {
             fs::rename(at / "data/AI.TXT", at / "text/english/NEW.MSG");
         },
         false},
        {"a row's letter case changed on disk",
         [](const fs::path& at, const fs::path&) {
             fs::rename(at / "text/english/QUOTES.TXT", at / "text/english/quotes.txt");
         },
         true},
        {"the old patch replaced by another of its size",
         [](const fs::path& at, const fs::path&) {
             edit_keeping_time(at / patch_name,
                               [](std::string* b) { *b = random_bytes(b->size(), 3); });
         },
         false},
        {"the old patch replaced by another of its size, dated an hour back",
         [](const fs::path& at, const fs::path&) {
             // Too old for its bytes to be hashed: only its stamp can tell it from the patch.
             write_file(at / patch_name, random_bytes(fs::file_size(at / patch_name), 4));
             fs::last_write_time(at / patch_name,
                                 fs::file_time_type::clock::now() - std::chrono::hours(1));
         },
         false},
        {"the old patch cut short",
         [](const fs::path& at, const fs::path&) {
             fs::resize_file(at / patch_name, fs::file_size(at / patch_name) / 2);
         },
         false},
        {"the old patch edited in place, its time restored",
         [](const fs::path& at, const fs::path&) {
             edit_keeping_time(at / patch_name, [](std::string* b) { (*b)[10] ^= 0x55; });
         },
         false},
        {"the record made by another version",
         [](const fs::path&, const fs::path& path) {
             run_record record{};
             ASSERT_EQ(read_record(path.string(), &record), 0);
             record.maker = "patchmaker 99.0" + record.maker.substr(record.maker.find(';'));
             ASSERT_EQ(write_record(path.string(), record), 0);
         },
         false},
        {"the record of another folder",
         [](const fs::path& at, const fs::path& record) {
             // Another folder with one more file early in its list: its offsets are not ours.
             const fs::path other = at.parent_path() / (at.filename().string() + "-other");
             fs::create_directory(other);
             place_mod(other);
             write_file(other / row_path("art\\items\\AXE.FRM"), random_bytes(900, 5));
             write_file(other / "list.txt", std::string("art\\items\\AXE.FRM\r\n") + list_text);
             age(other);
             ASSERT_EQ(run_patchmaker(other, {"--paths", "list.txt"}).exit_status, 0);
             fs::copy_file(newest_record(), record, fs::copy_options::overwrite_existing);
             std::ofstream(at / "data/AI.TXT", std::ios::app) << " changed";
         },
         false},
    };
    for (const char* threads : {"1", "2", "8"}) {
        for (size_t i = 0; i < std::size(changes); ++i) {
            const change& c = changes[i];
            if (c.is_native_only && !PATCHMAKER_E2E_NATIVE) {
                continue; // Windows cannot hold two spellings to tell apart
            }
            SCOPED_TRACE(std::string(c.name) + ", threads " + threads);
            const fs::path at = dir / (std::to_string(i) + "-" + threads);
            fs::create_directory(at);
            place_mod(at);
            age(at);
            ASSERT_EQ(run_in(at, {"--paths", "list.txt"}, threads).result.exit_status, 0);
            c.make(at, newest_record());
            const outcome rerun = run_in(at, {"--paths", "list.txt"}, threads);
            const outcome full = run_in(at, {"--paths", "list.txt", "--full"}, threads);
            EXPECT_EQ(rerun.result.exit_status, full.result.exit_status);
            expect_same(rerun.result.output, full.result.output, "transcript");
            expect_same(rerun.patch, full.patch, "patch file");
            EXPECT_EQ(rerun.result.errors, full.result.errors);
        }
    }
}

#if PATCHMAKER_E2E_NATIVE
// A re-run on an unchanged folder copies every entry: no source file is read. inotify tells
// each read of a file (IN_ACCESS) in the folders watched; opening and stamping a file are not
// reads.
TEST_F(Rerun, ReadsNoSourceOfAnUnchangedFolder) {
    place_mod(dir);
    age(dir);
    ASSERT_EQ(run_patchmaker(dir, {"--paths", "list.txt"}).exit_status, 0);
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    for (const char* folder :
         {"art/items", "data", "maps", "proto/ITEMS", "sound/SFX", "text/english"}) {
        ASSERT_GE(inotify_add_watch(watch, (dir / folder).c_str(), IN_ACCESS), 0);
    }
    // Which files were read since the last call.
    const auto files_read = [&] {
        std::vector<std::string> names;
        alignas(inotify_event) char events[4096];
        for (ssize_t got = 0; (got = read(watch, events, sizeof events)) > 0;) {
            for (char* at = events; at < events + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->len > 0) { // not the listing of a watched folder itself
                    names.emplace_back(event->name);
                }
                at += sizeof(inotify_event) + event->len;
            }
        }
        return names;
    };
    (void)read_file(dir / "data/AI.TXT"); // the watch itself works
    ASSERT_EQ(files_read(), std::vector<std::string>{"AI.TXT"});
    for (const char* threads : {"1", "2"}) {
        SCOPED_TRACE(threads);
        const outcome rerun = run_in(dir, {"--paths", "list.txt"}, threads);
        EXPECT_EQ(rerun.result.exit_status, 0);
        EXPECT_EQ(files_read(), std::vector<std::string>{});
    }
    const run_result check = run_patchmaker(dir, {"--check", "--paths", "list.txt"});
    EXPECT_NE(check.output.find("\nA run would copy 7 unchanged files from patch000.dat and "
                                "pack 0.\n"),
              std::string::npos)
        << check.output;
    // A changed file is read, and only that one.
    std::ofstream(dir / "maps/city.map", std::ios::app) << "more";
    (void)files_read();
    EXPECT_EQ(run_in(dir, {"--paths", "list.txt"}, "2").result.exit_status, 0);
    std::vector<std::string> read_now = files_read();
    read_now.erase(std::unique(read_now.begin(), read_now.end()), read_now.end());
    EXPECT_EQ(read_now, std::vector<std::string>{"city.map"});
    (void)close(watch);
}
#endif

// On every host a re-run plans to copy what has not changed, and leaves the working folder as a
// full run does: the previous patch file, moved aside or unnamed while it is read, is gone.
TEST_F(Rerun, CopiesAndLeavesNothingBehind) {
    place_mod(dir);
    age(dir);
    ASSERT_EQ(run_in(dir, {"--paths", "list.txt"}, "2").result.exit_status, 0);
    const std::vector<std::string> names = list_dir(dir);
    std::ofstream(dir / "data/AI.TXT", std::ios::app) << " changed";
    const run_result check = run_patchmaker(dir, {"--check", "--paths", "list.txt"});
    EXPECT_NE(check.output.find("\nA run would copy 6 unchanged files from patch000.dat and "
                                "pack 1.\n"),
              std::string::npos)
        << check.output;
    for (const char* threads : {"1", "2"}) {
        SCOPED_TRACE(threads);
        std::ofstream(dir / "data/AI.TXT", std::ios::app) << threads;
        const outcome rerun = run_in(dir, {"--paths", "list.txt"}, threads);
        EXPECT_EQ(list_dir(dir), names);
        const outcome full = run_in(dir, {"--paths", "list.txt", "--full"}, threads);
        EXPECT_EQ(rerun.result.exit_status, 0);
        expect_same(rerun.patch, full.patch, "patch file");
        expect_same(rerun.result.output, full.result.output, "transcript");
        ASSERT_EQ(run_in(dir, {"--paths", "list.txt"}, threads).result.exit_status, 0); // a record
    }
}

// A file whose times changed but whose bytes did not is hashed and copied, also when the
// hash it is compared with was carried over by a re-run that copied it.
TEST_F(Rerun, FileTouchedButUnchangedIsCopiedAfterAnyNumberOfReruns) {
    place_mod(dir);
    age(dir);
    ASSERT_EQ(run_in(dir, {"--paths", "list.txt"}, "2").result.exit_status, 0);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(run_in(dir, {"--paths", "list.txt"}, "2").result.exit_status, 0); // copies
        fs::last_write_time(dir / "maps" / "city.map",
                            fs::file_time_type::clock::now() - std::chrono::minutes(30 - round));
        const run_result check = run_patchmaker(dir, {"--check", "--paths", "list.txt"});
        EXPECT_NE(check.output.find("\nA run would copy 7 unchanged files from patch000.dat and "
                                    "pack 0.\n"),
                  std::string::npos)
            << check.output;
    }
}

// A re-run that fails part way leaves what a full run leaves, and no record that a later run
// could trust: the next run is a full one again.
TEST_F(Rerun, FailingRerunLeavesNoRecordToTrust) {
    if (!PATCHMAKER_E2E_NATIVE) {
        GTEST_SKIP() << "Wine is ended by a file-size limit's signal, which a native run ignores";
    }
    place_mod(dir);
    age(dir);
    const outcome first = run_in(dir, {"--paths", "list.txt"}, "1");
    ASSERT_EQ(first.result.exit_status, 0);
    const fs::path record = newest_record();
    std::ofstream(dir / "data/AI.TXT", std::ios::app) << " changed";
    run_options options;
    options.file_size_limit = static_cast<int64_t>(first.patch.size() / 2);
    const run_result failed = run_patchmaker(dir, {"--paths", "list.txt"}, options);
    EXPECT_EQ(failed.exit_status, 2);
    EXPECT_FALSE(path_exists(dir / patch_name));
    EXPECT_FALSE(path_exists(dir / temp_name));
    EXPECT_FALSE(fs::exists(record));
    const outcome rerun = run_in(dir, {"--paths", "list.txt"}, "2");
    const outcome full = run_in(dir, {"--paths", "list.txt", "--full"}, "2");
    EXPECT_EQ(rerun.result.exit_status, 0);
    expect_same(rerun.patch, full.patch, "patch file");
    expect_same(rerun.result.output, full.result.output, "transcript");
}

// Unchanged neighbours are copied in one call; a write that fails part way through that call
// must still fail at the entry, and with the count, that a full run's write of it would.
TEST_F(Rerun, WriteFailingAmongCopiedNeighboursFailsWhereAFullRunDoes) {
    if (!PATCHMAKER_E2E_NATIVE) {
        GTEST_SKIP() << "Wine is ended by a file-size limit's signal, which a native run ignores";
    }
    place_mod(dir);
    age(dir);
    const outcome whole = run_in(dir, {"--paths", "list.txt"}, "2");
    ASSERT_EQ(whole.result.exit_status, 0);
    // The first entry is 3,000 stored bytes, the next 2: within the first, at its end, within
    // the second, and within the compressed map after the empty entry.
    for (const int64_t limit : {1500, 3000, 3001, 3100}) {
        SCOPED_TRACE("file-size limit " + std::to_string(limit));
        for (const char* threads : {"2", "8"}) {
            SCOPED_TRACE(std::string("threads ") + threads);
            run_options options;
            options.environment = {std::string("PATCHMAKER_THREADS=") + threads};
            options.file_size_limit = limit;
            const run_result full = run_patchmaker(dir, {"--paths", "list.txt", "--full"}, options);
            // A patch file and its record to copy from (the failed runs removed both).
            ASSERT_EQ(run_in(dir, {"--paths", "list.txt"}, "2").patch, whole.patch);
            const run_result rerun = run_patchmaker(dir, {"--paths", "list.txt"}, options);
            EXPECT_EQ(rerun.exit_status, 2);
            EXPECT_EQ(rerun.exit_status, full.exit_status);
            expect_same(rerun.output, full.output, "transcript");
            EXPECT_FALSE(path_exists(dir / patch_name));
            EXPECT_FALSE(path_exists(dir / temp_name));
        }
    }
}

#if PATCHMAKER_E2E_NATIVE
// A record kept where a run packs from would be a file the check leaves out, or a row of
// --paths DIR, and a different one every run. A relative cache setting would put it there.
TEST_F(Rerun, KeepsNoRecordWhereARunPacksFrom) {
    const fs::path other_cache = dir / "xdg";
    struct setting {
        const char* name;
        std::string cache;             // PATCHMAKER_CACHE_DIR
        std::vector<std::string> args; // run in dir/mod
        std::string notice;            // standard error of each run
        fs::path not_made;             // where no cache folder may appear
        bool keeps_record;             // in other_cache, for a relative setting
    };
    const fs::path mod = dir / "mod";
    const fs::path game = dir / "game";
    const std::string inside = "patchmaker: the cache folder ";
    const setting settings[] = {
        {"a relative setting",
         ".cache",
         {"--paths", "list.txt"},
         "patchmaker: PATCHMAKER_CACHE_DIR is not an absolute path, so it is ignored\n",
         mod / ".cache",
         true},
        {"in the working folder",
         (mod / "cache").string(),
         {"--paths", "list.txt"},
         inside + (mod / "cache").string() +
             " lies in the folder the run packs from, so no record of this run is kept\n",
         mod / "cache",
         false},
        {"in the list's folder",
         (game / "cache").string(),
         {"--paths", "../game"},
         inside + (game / "cache").string() +
             " lies in the folder the run packs from, so no record of this run is kept\n",
         game / "cache",
         false},
    };
    for (const setting& c : settings) {
        SCOPED_TRACE(c.name);
        fs::remove_all(mod);
        fs::remove_all(game);
        fs::remove_all(other_cache);
        place_mod(mod);
        fs::create_directories(game / "data");
        write_file(game / "data" / "AI.TXT", "the game's");
        write_file(game / "color.pal", "pal");
        run_options options;
        options.environment = {"PATCHMAKER_CACHE_DIR=" + c.cache,
                               "XDG_CACHE_HOME=" + other_cache.string()};
        const run_result first = run_patchmaker(mod, c.args, options);
        const run_result second = run_patchmaker(mod, c.args, options);
        EXPECT_EQ(first.exit_status, 0);
        EXPECT_EQ(second.output, first.output);
        EXPECT_EQ(first.errors, c.notice);
        EXPECT_EQ(second.errors, c.notice);
        EXPECT_FALSE(path_exists(c.not_made));
        EXPECT_EQ(path_exists(other_cache / "patchmaker"), c.keeps_record);
        std::vector<std::string> listing = c.args;
        listing.push_back("-a");
        EXPECT_EQ(run_patchmaker(mod, listing, options).exit_status, 0);
        EXPECT_EQ(read_file(mod / file_list_name).find("cache"), std::string::npos);
    }
}
#endif

#if PATCHMAKER_E2E_NATIVE
// A full run empties patch000.dat in place, keeping its permissions and owner; a re-run that
// copies makes a new file, which must end the same. Run as root (as CI is), the old file
// belongs to another user, as when root runs in a user's folder.
TEST_F(Rerun, KeepsThePatchFilesPermissionsAndOwner) {
    const bool is_root = geteuid() == 0;
    for (const mode_t mode : {mode_t{0600}, mode_t{0640}}) {
        SCOPED_TRACE(mode);
        const fs::path at = dir / std::to_string(mode);
        place_mod(at);
        write_file(at / patch_name, "a patch the modder made private");
        ASSERT_EQ(chmod((at / patch_name).c_str(), mode), 0);
        if (is_root) {
            ASSERT_EQ(chown((at / patch_name).c_str(), 1234, 5678), 0);
        }
        age(at);
        ASSERT_EQ(run_in(at, {"--paths", "list.txt"}, "2").result.exit_status, 0); // in place
        struct stat before {};
        ASSERT_EQ(stat((at / patch_name).c_str(), &before), 0);
        const outcome rerun = run_in(at, {"--paths", "list.txt"}, "2");
        EXPECT_EQ(rerun.result.errors, "");
        struct stat after {};
        ASSERT_EQ(stat((at / patch_name).c_str(), &after), 0);
        EXPECT_NE(after.st_ino, before.st_ino) << "the re-run made a new file";
        EXPECT_EQ(after.st_mode & 07777, mode);
        EXPECT_EQ(after.st_uid, is_root ? 1234u : geteuid());
        EXPECT_EQ(after.st_gid, is_root ? 5678u : before.st_gid);
    }
}
#endif

} // namespace
