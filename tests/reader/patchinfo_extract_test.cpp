// Runs `patchinfo extract` against real folders: what it writes, what it refuses, and that a
// file already there is replaced only by a complete, checked copy of its entry.

#include <zlib.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include "patch_image.h"
#include "patchinfo_fixture.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Set only when the compiler reports an address sanitizer through __has_feature; GCC defines
// __SANITIZE_ADDRESS__ by itself, and the skip in
// InflatesInBoundedMemoryWhateverUnpackedSizeClaims checks all of these macros.
#define UNDER_CLANG_ASAN 1
#endif
#endif

namespace {

TEST_F(Patchinfo, ReplacesAnExistingFileOnlyWhenForced) {
    patch_image image;
    add_stored(image, "color.pal", "abc");
    add_compressed(image, "data\\AI.TXT", std::string(3000, 'q'));
    write_file(dir / "p.dat", assemble(image));
    write_file(dir / "out" / "color.pal", "mine");
    // A second name for the old file, outside the extraction folder.
    fs::create_hard_link(dir / "out" / "color.pal", dir / "mine.pal");

    // The existing out/color.pal is the only obstacle here, so the single error line names entry 1
    // and suggests --force.
    const run_result refused = patchinfo({"extract", "p.dat", "out"});
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(refused.errors, "patchinfo: p.dat: entry 1 \"color.pal\": " + shown("out/color.pal") +
                                  " exists; use --force to overwrite it\n");
    // Only the entry that was written is reported on standard output; the refused one appears only
    // in the errors.
    EXPECT_EQ(refused.output, "extracted data\\AI.TXT\n");
    EXPECT_EQ(read_file(dir / "out" / "color.pal"), "mine");

    // Here --force comes before FILE; RefusesTargetsThatAreNotRegularFiles puts it after DIR, so
    // both placements are covered.
    const run_result forced = patchinfo({"extract", "--force", "p.dat", "out"});
    EXPECT_EQ(forced.exit_status, 0) << forced.errors;
    EXPECT_EQ(forced.output, "extracted color.pal\nextracted data\\AI.TXT\n");
    EXPECT_EQ(read_file(dir / "out" / "color.pal"), "abc");
    EXPECT_EQ(read_file(dir / "out" / "data" / "AI.TXT"), std::string(3000, 'q'));
    // The name was replaced, not the file written through: the other link keeps its bytes.
    EXPECT_EQ(read_file(dir / "mine.pal"), "mine");
    // No temporary file is left in out after the replacement: the tree holds exactly the two
    // entries and the folder made for one of them.
    EXPECT_EQ(tree(dir / "out"), (std::vector<std::string>{"color.pal", "data", "data/AI.TXT"}));
}

// A bad entry must never replace or leave behind anything, whether its checksum is wrong or its
// stream is longer than its header claims. It is checked both with no target and with an existing
// one.
TEST_F(Patchinfo, KeepsTheOldFileWhenTheNewOneIsBad) {
    // Large enough that many pieces are written before the fault shows at the end.
    const std::string content = random_bytes(100000, 3) + std::string(200000, 'r');
    // adler32(0, nullptr, 0) gives zlib's initial value; folding the whole 300,000-byte content
    // into it yields the true checksum that the error message reports as the inflated data's.
    const uint32_t adler = static_cast<uint32_t>(
        adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(content.data()),
                static_cast<uInt>(content.size())));
    // Room for the fixed text plus two 8-digit hex numbers, well under 128 bytes.
    char wrong_adler[128];
    std::snprintf(wrong_adler, sizeof wrong_adler,
                  "Adler-32 is %08X, but the inflated data's is %08X", adler ^ 1u, adler);
    struct bad_case {
        const char* label;
        std::vector<uint8_t> bytes;
        std::string problem;
    };
    patch_image wrong_check;
    add_compressed(wrong_check, "data\\deep\\keep.txt", content);
    // A zlib stream ends with its Adler-32 in big-endian order, so flipping bit 0 of the last byte
    // makes the stored value adler ^ 1, which is the first number in the expected message.
    wrong_check.data.back() = static_cast<char>(wrong_check.data.back() ^ 0x01); // its low byte
    patch_image too_long;
    add_compressed(too_long, "data\\deep\\keep.txt", content);
    // The claim of 250,000 falls short of the real 300,000 bytes, so inflating runs past
    // unpacked_size partway through the stream rather than at its start.
    too_long.blocks[0].unpacked_size = 250000;
    const std::vector<bad_case> cases = {
        {"wrong Adler-32", assemble(wrong_check), wrong_adler},
        {"more than unpacked_size", assemble(too_long),
         "zlib stream inflates to more than unpacked_size 250000"},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.label);
        write_file(dir / "p.dat", c.bytes);
        const std::string expected =
            "patchinfo: p.dat: entry 1 \"data\\deep\\keep.txt\": " + c.problem + "\n";
        // No file yet: none is left, nor the folders made for it.
        const run_result fresh = patchinfo({"extract", "p.dat", "new"});
        EXPECT_EQ(fresh.exit_status, 1);
        EXPECT_EQ(fresh.errors, expected);
        EXPECT_EQ(fresh.output, "");
        // fs::is_empty would throw if "new" were missing, so this also checks that DIR was
        // created.
        EXPECT_TRUE(fs::is_empty(dir / "new"));
        // A file there: it stays as it was, and no temporary file is left beside it. Of the
        // folders, only the one made for the entry goes.
        write_file(dir / "out" / "data" / "deep" / "keep.txt", "precious");
        write_file(dir / "out2" / "data" / "other.txt", "other");
        // In out the target file already exists. In out2 only data exists, so extraction must
        // create data/deep and then remove it, while keeping data and other.txt.
        for (const char* out : {"out", "out2"}) {
            SCOPED_TRACE(out);
            const run_result forced = patchinfo({"extract", "--force", "p.dat", out});
            EXPECT_EQ(forced.exit_status, 1);
            EXPECT_EQ(forced.errors, expected);
        }
        // The old bytes survive a forced run that fails.
        EXPECT_EQ(read_file(dir / "out" / "data" / "deep" / "keep.txt"), "precious");
        // No temporary file is left beside keep.txt, and the folders that existed before the run
        // remain.
        EXPECT_EQ(tree(dir / "out"),
                  (std::vector<std::string>{"data", "data/deep", "data/deep/keep.txt"}));
        EXPECT_EQ(tree(dir / "out2"), (std::vector<std::string>{"data", "data/other.txt"}));
    }
}

// A write that fails partway under --force must leave the existing file untouched and remove the
// partial temporary file.
TEST_F(Patchinfo, KeepsTheOldFileWhenAWriteFails) {
    if (on_windows) {
        GTEST_SKIP() << "a file-size limit reaches only a native program";
    }
    patch_image image;
    add_compressed(image, "keep.txt", random_bytes(100000, 5) + std::string(200000, 'k'));
    write_file(dir / "p.dat", assemble(image));
    write_file(dir / "out" / "keep.txt", "precious");
    run_options options;
    // 64 << 10 = 65,536 bytes, so the write fails long before all 300,000 bytes are out; "File too
    // large" is the system's text for that failure.
    options.file_size_limit = 64 << 10; // far below the entry's 300,000 bytes
    const run_result result = patchinfo({"extract", "--force", "p.dat", "out"}, options);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(
        result.errors,
        "patchinfo: p.dat: entry 1 \"keep.txt\": cannot write out/keep.txt: File too large\n");
    EXPECT_EQ(read_file(dir / "out" / "keep.txt"), "precious");
    // Only the old file is left; the partial copy was removed.
    EXPECT_EQ(tree(dir / "out"), std::vector<std::string>{"keep.txt"});
}

// Binds a Unix socket at `path`, leaving it behind when the socket is closed.
void make_socket(const fs::path& path) {
    // ASSERT_* in a void helper returns only from this helper, not from the calling test.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less than sun_path's size, so strcpy also has room for the terminating NUL.
    ASSERT_LT(path.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    // bind creates the socket's file at path. close() does not remove it, so the name stays behind
    // as a socket for the test to find.
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
}

// Each of the three entries meets a different non-regular file at its target. With or without
// --force every one is refused, the objects stay as they were, and nothing is extracted.
TEST_F(Patchinfo, RefusesTargetsThatAreNotRegularFiles) {
    patch_image image;
    add_stored(image, "a.dat", "aaa");
    add_stored(image, "b.dat", "bbb");
    add_stored(image, "c.dat", "ccc");
    write_file(dir / "p.dat", assemble(image));
    fs::create_directories(dir / "out" / "a.dat");
    std::string expected = "patchinfo: p.dat: entry 1 \"a.dat\": " + shown("out/a.dat") +
                           " is a directory, not a regular file\n";
    // Windows has neither FIFOs nor sockets in its folders, and Wine does not show them.
    if (!on_windows) {
        ASSERT_EQ(mkfifo((dir / "out" / "b.dat").c_str(), 0644), 0);
        make_socket(dir / "out" / "c.dat");
        expected += "patchinfo: p.dat: entry 2 \"b.dat\": out/b.dat is a FIFO, not a regular file\n"
                    "patchinfo: p.dat: entry 3 \"c.dat\": out/c.dat is a socket, not a regular "
                    "file\n";
    }
    // Both runs must give identical errors, since --force does not extend to replacing
    // directories, FIFOs or sockets; here the flag is appended after DIR.
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force ? "with --force" : "without --force");
        std::vector<std::string> args = {"extract", "p.dat", "out"};
        if (force) {
            args.push_back("--force");
        }
        const run_result result = patchinfo(args);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.errors, expected);
        // The directory in the way of a.dat survives even the forced run.
        EXPECT_TRUE(fs::is_directory(dir / "out" / "a.dat"));
        if (!on_windows) {
            EXPECT_EQ(result.output, "");
            EXPECT_TRUE(fs::is_fifo(dir / "out" / "b.dat"));
            EXPECT_TRUE(fs::is_socket(dir / "out" / "c.dat"));
            // The tree still holds just the three objects, with nothing written beside them.
            EXPECT_EQ(tree(dir / "out"), (std::vector<std::string>{"a.dat", "b.dat", "c.dat"}));
        }
    }
}

// A symbolic link is refused both as the target file itself (color.pal points at ../target.txt)
// and as a folder on the way (data points at ../outside), even with --force.
TEST_F(Patchinfo, NeverWritesThroughASymbolicLink) {
    if (on_windows) {
        GTEST_SKIP() << "Wine shows a link to a folder as that folder, and the C++ library of "
                        "the Windows build does not tell links apart";
    }
    patch_image image;
    add_stored(image, "color.pal", "abc");
    add_stored(image, "data\\AI.TXT", "evil");
    write_file(dir / "p.dat", assemble(image));
    fs::create_directories(dir / "outside");
    fs::create_directories(dir / "out");
    write_file(dir / "target.txt", "keep");
    // The link target is resolved relative to out, so out/data leads to dir/outside.
    fs::create_directory_symlink("../outside", dir / "out" / "data");
    fs::create_symlink("../target.txt", dir / "out" / "color.pal");

    const run_result result = patchinfo({"extract", "--force", "p.dat", "out"});
    EXPECT_EQ(result.exit_status, 1);
    // The errors name the link that was met: the file for entry 1, and the folder component for
    // entry 2.
    EXPECT_EQ(result.errors,
              "patchinfo: p.dat: entry 1 \"color.pal\": out/color.pal is a symbolic link; "
              "refusing to write through it\n"
              "patchinfo: p.dat: entry 2 \"data\\AI.TXT\": out/data is a symbolic link; "
              "refusing to write through it\n");
    // Neither the file nor the folder outside the extraction folder changed.
    EXPECT_EQ(read_file(dir / "target.txt"), "keep");
    EXPECT_TRUE(fs::is_empty(dir / "outside"));
}

// Unsafe names are refused one by one while every safe entry is still written, and the run ends
// with status 1.
TEST_F(Patchinfo, RefusesUnsafeNamesAndExtractsTheRest) {
    struct name_case {
        std::string name;
        std::string problem; // "" for a name that is extracted
    };
    // Order matters: entry numbers in the messages are positions in this list plus one. "c\d.txt"
    // is entry 14, "ok.txt" entry 5 and "sub\z.txt" entry 19. A name that clashes with an earlier
    // entry is refused; "Sub" is refused because a later entry needs a folder under the same name.
    const std::vector<name_case> cases = {
        {"..\\evil", refused_name("..\\evil")},
        {"C:\\x", refused_name("C:\\x")},
        {"\\abs", refused_name("\\abs")},
        {"a\\\\b", refused_name("a\\\\b")},
        {"ok.txt", ""},
        // Names that would reach a device on Windows, or that Windows cannot hold.
        {"aux.txt", refused_name("aux.txt")},
        {"text\\COM1.TXT", refused_name("text\\COM1.TXT")},
        {"nul.msg", refused_name("nul.msg")},
        {"Lpt9\\x.dat", refused_name("Lpt9\\x.dat")},
        {"e.txt.", refused_name("e.txt.")},
        {"dir \\f.txt", refused_name("dir \\f.txt")},
        {"a<b.txt", refused_name("a<b.txt")},
        {"why?.txt", refused_name("why?.txt")},
        // Names that are one file on Windows with an earlier one.
        {"c\\d.txt", ""},
        {"c.\\d.txt", "name is the same file on Windows as entry 14 (\"c\\d.txt\")"},
        {"OK.txt", "name is the same file on Windows as entry 5 (\"ok.txt\")"},
        {"LPT0\\x.dat", refused_name("LPT0\\x.dat")},
        // A file that is, on Windows, the folder of a later entry: the later one is written.
        {"Sub", "name is the same file on Windows as a folder of entry 19 (\"sub\\z.txt\")"},
        {"sub\\z.txt", ""},
    };
    patch_image image;
    std::string expected_err;
    std::string expected_out;
    for (size_t i = 0; i < cases.size(); ++i) {
        // Each entry's content is "x" plus its index, so ok.txt (index 4) holds "x4" and c\d.txt
        // (index 13) holds "x13".
        add_stored(image, cases[i].name, "x" + std::to_string(i));
        if (cases[i].problem.empty()) {
            expected_out += "extracted " + cases[i].name + "\n";
        } else {
            // Messages name FILE as it was given on the command line, here "sub/p.dat".
            expected_err += "patchinfo: sub/p.dat: entry " + std::to_string(i + 1) + " \"" +
                            cases[i].name + "\": refusing the unsafe name: " + cases[i].problem +
                            "\n";
        }
    }
    write_file(dir / "sub" / "p.dat", assemble(image));
    // FILE and DIR are given relative to dir, and DIR sits beside FILE in sub.
    const run_result result = patchinfo({"extract", "--force", "sub/p.dat", "sub/out"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.errors, expected_err);
    EXPECT_EQ(result.output, expected_out);
    // Nothing else was written, not even the folder of a refused name.
    EXPECT_EQ(tree(dir / "sub"),
              (std::vector<std::string>{"out", "out/c", "out/c/d.txt", "out/ok.txt", "out/sub",
                                        "out/sub/z.txt", "p.dat"}));
    EXPECT_EQ(read_file(dir / "sub" / "out" / "ok.txt"), "x4");
    EXPECT_EQ(read_file(dir / "sub" / "out" / "c" / "d.txt"), "x13");
}

// Operand names match entries regardless of letter case, and a name selected three times, in two
// spellings, is extracted and reported once.
TEST_F(Patchinfo, ExtractsANameGivenTwiceOnce) {
    patch_image image;
    add_stored(image, "ok.txt", "fine");
    add_stored(image, "other.txt", "other");
    write_file(dir / "p.dat", assemble(image));
    const run_result result = patchinfo({"extract", "p.dat", "out", "ok.txt", "OK.TXT", "ok.txt"});
    EXPECT_EQ(result.exit_status, 0) << result.errors;
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.output, "extracted ok.txt\n");
    EXPECT_EQ(tree(dir / "out"), std::vector<std::string>{"ok.txt"});
}

// Operand names may use '/' or '\' and any letter case. An entry's stored name is still judged as
// stored, and one unknown name fails the run before any entry is written.
TEST_F(Patchinfo, SelectsEntriesByNamesWrittenWithEitherSeparator) {
    patch_image image;
    add_stored(image, "text\\english\\QUOTES.TXT", "quotes");
    add_stored(image, "data\\AI.TXT", "ai");
    add_stored(image, "color.pal", "abc");
    add_stored(image, "odd/name.txt", "odd"); // a name that no host path may become
    write_file(dir / "p.dat", assemble(image));
    // One selection run: the names appended after DIR, and what the run must print and leave in
    // DIR.
    struct select_case {
        const char* label;
        std::vector<std::string> names;
        int status;
        std::string output;
        std::string errors;
        std::vector<std::string> tree; // of the folder extracted into
    };
    // In the last two cases the run writes nothing. For the unknown name, even the valid color.pal
    // is not extracted and DIR is not created.
    const std::vector<select_case> cases = {
        {"slashes and another letter case",
         {"text/english/quotes.txt"},
         0,
         "extracted text\\english\\QUOTES.TXT\n",
         "",
         {"text", "text/english", "text/english/QUOTES.TXT"}},
        {"both separators in one name",
         {"TEXT\\english/Quotes.txt"},
         0,
         "extracted text\\english\\QUOTES.TXT\n",
         "",
         {"text", "text/english", "text/english/QUOTES.TXT"}},
        {"one entry named both ways is extracted once",
         {"data/ai.txt", "DATA\\AI.TXT", "color.pal"},
         0,
         "extracted data\\AI.TXT\nextracted color.pal\n",
         "",
         {"color.pal", "data", "data/AI.TXT"}},
        {"an entry whose own name holds a slash stays refused",
         {"odd\\name.txt"},
         1,
         "",
         "patchinfo: p.dat: entry 4 \"odd/name.txt\": refusing the unsafe name: name has a "
         "forward slash; only backslashes separate its components\n",
         {}},
        {"a slashed name that no entry has",
         {"text/english/none.txt", "color.pal"},
         1,
         "",
         "patchinfo: p.dat: no entry is named text/english/none.txt\n",
         {}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const select_case& c = cases[i];
        SCOPED_TRACE(c.label);
        // Each case uses its own folder, out0 to out4, so trees from earlier cases do not mix in.
        const std::string out = "out" + std::to_string(i);
        std::vector<std::string> args = {"extract", "p.dat", out};
        args.insert(args.end(), c.names.begin(), c.names.end());
        const run_result result = patchinfo(args);
        EXPECT_EQ(result.exit_status, c.status);
        EXPECT_EQ(result.output, c.output);
        EXPECT_EQ(result.errors, c.errors);
        // A case that leaves DIR uncreated must expect an empty tree.
        if (fs::exists(dir / out)) {
            EXPECT_EQ(tree(dir / out), c.tree);
        } else {
            EXPECT_TRUE(c.tree.empty());
        }
    }
    EXPECT_EQ(read_file(dir / "out0" / "text" / "english" / "QUOTES.TXT"), "quotes");
}

// A DIR operand that is missing and names an entry of FILE ends the run with status 2 before
// anything is written. The message suggests the command to run instead, with "." as DIR and each
// name quoted so that a shell keeps it intact.
TEST_F(Patchinfo, RefusesANameGivenWhereTheFolderBelongs) {
    patch_image image;
    add_stored(image, "color.pal", "abc");
    add_stored(image, "data\\AI.TXT", "ai");
    add_stored(image, "-x.txt", "dash");
    add_stored(image, "cost$.txt", "dollar");
    add_stored(image, "text\\english\\QUOTES.TXT", "quotes");
    const std::vector<uint8_t> bytes = assemble(image);
    write_file(dir / "p.dat", bytes);
    write_file(dir / "my p.dat", bytes);
    struct refusal_case {
        const char* label;
        std::vector<std::string> args;
        std::string errors;
    };
    // The suggestion's wording depends on whether one name or several were given.
    const std::string it = "patchinfo: to extract it into the current folder, run: ";
    const std::string them = "patchinfo: to extract them into the current folder, run: ";
    // The suggestions put --force before FILE and keep "--". Names holding a backslash or a blank
    // are double-quoted, a name with '$' is single-quoted, and plain names stay bare.
    const std::vector<refusal_case> cases = {
        {"a name with a backslash",
         {"extract", "p.dat", "data\\AI.TXT"},
         "patchinfo: \"data\\AI.TXT\" is an entry of p.dat, not a folder\n" + it +
             "patchinfo extract p.dat . \"data\\AI.TXT\"\n"},
        {"slashes and another letter case",
         {"extract", "p.dat", "data/ai.txt"},
         "patchinfo: \"data/ai.txt\" is an entry of p.dat, not a folder\n" + it +
             "patchinfo extract p.dat . data/ai.txt\n"},
        {"more names, and --force kept",
         {"extract", "p.dat", "color.pal", "data\\AI.TXT", "--force"},
         "patchinfo: \"color.pal\" is an entry of p.dat, not a folder\n" + them +
             "patchinfo extract --force p.dat . color.pal \"data\\AI.TXT\"\n"},
        {"a blank in FILE and a dash before a name",
         {"extract", "--", "my p.dat", "-x.txt"},
         "patchinfo: \"-x.txt\" is an entry of my p.dat, not a folder\n" + it +
             "patchinfo extract -- \"my p.dat\" . -x.txt\n"},
        {"a name that a shell would expand in double quotes",
         {"extract", "p.dat", "cost$.txt"},
         "patchinfo: \"cost$.txt\" is an entry of p.dat, not a folder\n" + it +
             "patchinfo extract p.dat . 'cost$.txt'\n"},
        // bash takes the backslash out of an unquoted data\AI.TXT.
        {"a name that lost its backslash",
         {"extract", "p.dat", "dataAI.TXT"},
         "patchinfo: \"dataAI.TXT\" is not a folder but the entry \"data\\AI.TXT\" of p.dat with "
         "its backslashes lost; quote a name that holds a backslash\n" +
             it + "patchinfo extract p.dat . \"data\\AI.TXT\"\n"},
        {"another letter case, and each name after it restored",
         {"extract", "p.dat", "DATAai.txt", "textenglishquotes.txt", "color.pal"},
         "patchinfo: \"DATAai.txt\" is not a folder but the entry \"data\\AI.TXT\" of p.dat with "
         "its backslashes lost; quote a name that holds a backslash\n" +
             them +
             "patchinfo extract p.dat . \"data\\AI.TXT\" \"text\\english\\QUOTES.TXT\" "
             "color.pal\n"},
    };
    // Every case leaves dir as it was: no DIR created, and only the two archive copies present.
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.label);
        const run_result result = patchinfo(c.args);
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_EQ(result.errors, c.errors);
        EXPECT_EQ(result.output, "");
        // tree(dir) shows that no folder named after the operand, nor anything else, was created.
        EXPECT_EQ(tree(dir), (std::vector<std::string>{"my p.dat", "p.dat"}));
    }

    // A folder of that name that exists is the DIR asked for, and a name spelled as a path
    // (./NAME) makes a new one.
    fs::create_directories(dir / "color.pal");
    // color.pal now exists as a folder, so it is accepted as DIR, and data\AI.TXT is selected as
    // an entry name.
    const run_result into_folder = patchinfo({"extract", "p.dat", "color.pal", "data\\AI.TXT"});
    EXPECT_EQ(into_folder.exit_status, 0) << into_folder.errors;
    EXPECT_EQ(into_folder.output, "extracted data\\AI.TXT\n");
    EXPECT_EQ(read_file(dir / "color.pal" / "data" / "AI.TXT"), "ai");
    // The "./" spelling makes the operand a path rather than an entry name, so the folder
    // data/AI.TXT is created as DIR.
    const run_result spelled = patchinfo({"extract", "p.dat", "./data/AI.TXT", "color.pal"});
    EXPECT_EQ(spelled.exit_status, 0) << spelled.errors;
    EXPECT_EQ(read_file(dir / "data" / "AI.TXT" / "color.pal"), "abc");

    // Only a folder that is missing and an entry's name without its backslashes whole is
    // refused: one that exists, and new ones that differ by a letter, take every entry.
    fs::create_directories(dir / "dataAI.TXT");
    // dataAI.TXT exists, the next three differ from that name by a letter or a dot, and out is
    // unrelated, so each run extracts every entry.
    for (const char* folder : {"dataAI.TXT", "dataAI.TX", "dataAI.TXTs", "data.AI.TXT", "out"}) {
        SCOPED_TRACE(folder);
        const run_result result = patchinfo({"extract", "p.dat", folder});
        EXPECT_EQ(result.exit_status, 0) << result.errors;
        EXPECT_EQ(read_file(dir / folder / "data" / "AI.TXT"), "ai");
        EXPECT_EQ(read_file(dir / folder / "text" / "english" / "QUOTES.TXT"), "quotes");
    }
}

// A regular file where an entry needs a folder blocks only that entry; color.pal is still
// extracted and the file is left as it was.
TEST_F(Patchinfo, ReportsWhatStandsInTheWayOfAFolder) {
    patch_image image;
    add_stored(image, "data\\AI.TXT", "ai");
    add_stored(image, "color.pal", "abc");
    write_file(dir / "p.dat", assemble(image));
    write_file(dir / "out" / "data", "a file, not a folder");
    const run_result blocked = patchinfo({"extract", "p.dat", "out"});
    EXPECT_EQ(blocked.exit_status, 1);
    EXPECT_EQ(blocked.errors, "patchinfo: p.dat: entry 1 \"data\\AI.TXT\": " + shown("out/data") +
                                  " is in the way of a directory\n");
    EXPECT_EQ(blocked.output, "extracted color.pal\n");
    EXPECT_EQ(read_file(dir / "out" / "data"), "a file, not a folder");

    // DIR itself below a file.
    const run_result below = patchinfo({"extract", "p.dat", "p.dat/out"});
    EXPECT_EQ(below.exit_status, 1);
    EXPECT_EQ(below.errors, "patchinfo: p.dat/out: cannot create the directory: Not a directory\n");
    EXPECT_EQ(below.output, "");
}

// Each entry fails on a different step in a read-only folder: creating a folder, and creating the
// temporary file that a replacement goes through.
TEST_F(Patchinfo, ReportsAFolderThatRefusesNewFiles) {
    if (!permissions_bind(!on_windows)) {
        GTEST_SKIP() << "root under Wine writes in any folder";
    }
    patch_image image;
    add_stored(image, "data\\AI.TXT", "ai");
    add_stored(image, "color.pal", "abc");
    add_stored(image, "text\\keep.txt", "new");
    write_file(dir / "p.dat", assemble(image));
    write_file(dir / "out" / "text" / "keep.txt", "old");
    // Read and execute with no write for everyone: the folders can be listed and entered, but
    // nothing can be created or removed in them.
    const fs::perms read_only = fs::perms::owner_read | fs::perms::owner_exec |
                                fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(dir / "out", read_only);
    fs::permissions(dir / "out" / "text", read_only);
    const run_result result = patchinfo_unprivileged({"extract", "--force", "p.dat", "out"});
    // Owner write is restored right after the run so that later steps and the removal of these
    // folders are not blocked.
    fs::permissions(dir / "out", fs::perms::owner_all, fs::perm_options::add);
    fs::permissions(dir / "out" / "text", fs::perms::owner_all, fs::perm_options::add);
    EXPECT_EQ(result.exit_status, 1);
    // Entry 3's target exists and --force is given, yet it fails on the temporary file in
    // out/text: a replacement is written beside the target first, not into it.
    EXPECT_EQ(result.errors, "patchinfo: p.dat: entry 1 \"data\\AI.TXT\": cannot create the "
                             "directory " +
                                 shown("out/data") +
                                 ": Permission denied\n"
                                 "patchinfo: p.dat: entry 2 \"color.pal\": cannot create a "
                                 "temporary file in " +
                                 shown("out") +
                                 ": Permission denied\n"
                                 "patchinfo: p.dat: entry 3 \"text\\keep.txt\": cannot create a "
                                 "temporary file in " +
                                 shown("out/text") + ": Permission denied\n");
    EXPECT_EQ(result.output, "");
    // Nothing new was added, and keep.txt still holds its old bytes.
    EXPECT_EQ(tree(dir / "out"), (std::vector<std::string>{"text", "text/keep.txt"}));
    EXPECT_EQ(read_file(dir / "out" / "text" / "keep.txt"), "old");
}

TEST_F(Patchinfo, ExtractsEntriesNamedLikeItsTempFiles) {
    // Temp files have names that no entry can take, so no number of such entries runs out of
    // them or meets one.
    patch_image image;
    std::vector<std::string> expected_tree;
    // A hundred entries take names of the form .patchinfo-N.tmp, for N from 0 to 99.
    for (int i = 0; i < 100; ++i) {
        const std::string name = ".patchinfo-" + std::to_string(i) + ".tmp";
        add_stored(image, name, std::to_string(i));
        expected_tree.push_back(name);
    }
    add_stored(image, "readme.txt", "read me");
    expected_tree.push_back("readme.txt");
    // Sorted so that it matches the order in which tree lists its paths.
    std::sort(expected_tree.begin(), expected_tree.end());
    write_file(dir / "p.dat", assemble(image));
    const run_result result = patchinfo({"extract", "p.dat", "out"});
    EXPECT_EQ(result.exit_status, 0) << result.errors;
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(tree(dir / "out"), expected_tree);
    EXPECT_EQ(read_file(dir / "out" / ".patchinfo-42.tmp"), "42");
    EXPECT_EQ(read_file(dir / "out" / "readme.txt"), "read me");
}

// A folder under DIR is swapped with a link to a folder outside DIR again and again while
// extraction runs. No entry may land outside, and each entry must be either written or reported as
// an error.
TEST_F(Patchinfo, WritesNothingOutsideDirWhileAFolderIsSwappedForALink) {
    if (on_windows) {
        GTEST_SKIP() << "Wine shows a link to a folder as that folder, so a swap made on the "
                        "host cannot be told from a real folder by the Windows build";
    }
    // Many small entries in one folder keep the extraction below it while the folder and a
    // link to a folder outside DIR change places.
    constexpr int entry_count = 3000;
    patch_image image;
    for (int i = 0; i < entry_count; ++i) {
        add_stored(image, "sub\\f" + std::to_string(i) + ".txt", "entry " + std::to_string(i));
    }
    write_file(dir / "p.dat", assemble(image));
    fs::create_directories(dir / "out" / "sub");
    fs::create_directories(dir / "outside");
    // The link's target is resolved relative to out, so out/swap leads to dir/outside.
    fs::create_directory_symlink("../outside", dir / "out" / "swap");
    const std::string sub = (dir / "out" / "sub").string();
    const std::string swap = (dir / "out" / "swap").string();
    // Two exchanges leave both as they were; a kernel or file system without the call skips.
    for (int i = 0; i < 2; ++i) {
        // RENAME_EXCHANGE swaps the two names atomically. If the first probe fails, nothing has
        // moved yet and the test is skipped.
        if (renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) != 0) {
            GTEST_SKIP() << "renameat2 with RENAME_EXCHANGE: " << std::strerror(errno);
        }
    }
    // The exchanges start once the first entry has landed, and their number is fixed and even,
    // so that the folder ends where it began.
    constexpr int exchange_count = 200000;
    std::atomic<bool> is_done{false};
    int exchanges_made = 0;
    // The thread spins until f0.txt appears or the run has ended. is_done is read only in that
    // wait, so once the exchanges begin all of them run, and join() waits for every one.
    std::thread swapper([&] {
        const fs::path first = dir / "out" / "sub" / "f0.txt";
        while (!is_done && !fs::exists(first)) {
        }
        for (int i = 0; i < exchange_count; ++i) {
            // exchanges_made is written only by this thread and read after join(), which orders
            // those accesses.
            exchanges_made +=
                renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) == 0;
        }
    });
    const run_result result = patchinfo({"extract", "--force", "p.dat", "out"});
    is_done = true;
    swapper.join();
    // Every exchange succeeded, so the folders ended where they began.
    EXPECT_EQ(exchanges_made, exchange_count);
    EXPECT_FALSE(result.signaled);
    EXPECT_TRUE(fs::is_empty(dir / "outside"))
        << tree(dir / "outside").size() << " written outside";
    // Every entry was written below DIR or refused with a line of its own.
    const auto count_lines = [](const std::string& text) {
        return std::count(text.begin(), text.end(), '\n');
    };
    // Each of the 3000 entries gives exactly one line, either "extracted" on standard output or an
    // error.
    EXPECT_EQ(count_lines(result.output) + count_lines(result.errors), entry_count);
    // symlink_status does not follow links, so this confirms that out/sub is the real folder
    // again.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir / "out" / "sub")));
    for (const std::string& name : tree(dir / "out" / "sub")) {
        // rfind("f", 0) == 0 means the name begins with "f"; any other name, such as a leftover
        // temporary file, fails the check.
        EXPECT_EQ(name.rfind("f", 0), 0u) << name << " is no entry";
    }
}

TEST_F(Patchinfo, ASignalMidExtractLeavesNoTempFileAndKeepsTheOldTarget) {
    // The large entry keeps the extraction busy long after the first one is reported.
    patch_image image;
    add_stored(image, "a.txt", "a");
    // size_t{96} << 20 is 100,663,296 bytes, enough to keep the second entry in progress when the
    // signal arrives.
    add_compressed(image, "big.dat", std::string(size_t{96} << 20, 'b'));
    write_file(dir / "p.dat", assemble(image));
    // Wine turns the SIGINT sent to its loader into a Ctrl-C for the Windows build.
    const std::vector<int> signals =
        on_windows ? std::vector<int>{SIGINT} : std::vector<int>{SIGINT, SIGTERM};
    for (const int signal_number : signals) {
        SCOPED_TRACE(strsignal(signal_number));
        // The target is rewritten on each pass so that every signal is tested against the same old
        // bytes.
        write_file(dir / "out" / "big.dat", "the old bytes");
        run_options options;
        options.signal_number = signal_number;
        // The signal is sent once the first entry has been reported, that is, while big.dat is
        // still being written.
        options.signal_after = "extracted a.txt\n";
        const run_result result = patchinfo({"extract", "--force", "p.dat", "out"}, options);
        if (on_windows) {
            // Windows ends a process on Ctrl-C with status 0xC000013A; a POSIX parent sees its
            // low byte.
            EXPECT_EQ(result.exit_status, 0x3A);
        } else {
            EXPECT_TRUE(result.signaled);
            EXPECT_EQ(result.signal_number, signal_number);
        }
        EXPECT_EQ(result.output, "extracted a.txt\n");
        // The interrupted replacement left the old target in place.
        EXPECT_EQ(read_file(dir / "out" / "big.dat"), "the old bytes");
        // No temporary file survives the signal.
        EXPECT_EQ(tree(dir / "out"), (std::vector<std::string>{"a.txt", "big.dat"}));
    }
}

// A huge unpacked_size claim must not be allocated in advance. The run inflates the real 2003
// bytes and reports the mismatch, all under a 64 MiB address-space limit.
TEST_F(Patchinfo, InflatesInBoundedMemoryWhateverUnpackedSizeClaims) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(UNDER_CLANG_ASAN)
    GTEST_SKIP() << "the sanitizer needs more address space than the limit leaves";
#endif
    if (on_windows) {
        GTEST_SKIP() << "an address-space limit reaches only a native program";
    }
    patch_image image;
    add_compressed(image, "big.dat", std::string(2003, 'a'));
    // 0xFFFFFFF0 is 4,294,967,280, the value the error message prints.
    image.blocks[0].unpacked_size = 0xFFFFFFF0u;
    write_file(dir / "p.dat", assemble(image));
    run_options options;
    // 64 MiB of address space: enough for the program, far too little for the claimed size.
    options.address_space_limit = int64_t{64} << 20;
    const run_result result = patchinfo({"extract", "p.dat", "out"}, options);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.errors, "patchinfo: p.dat: entry 1 \"big.dat\": zlib stream inflates to 2003 "
                             "bytes, not unpacked_size 4294967280\n");
    // A mismatched entry leaves no output file behind.
    EXPECT_FALSE(fs::exists(dir / "out" / "big.dat"));
}

} // namespace
