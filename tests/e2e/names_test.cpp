// Names outside ASCII: in the folder a run looks at, in the working folder's own path, and in
// the list's name on the command line. On Windows they reach the programs through the ANSI
// functions, which give them as UTF-8 only because the manifest sets that code page; without
// it a Japanese name arrives as "??", and the list named on the command line is not found.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

namespace fs = std::filesystem;

// Wine reads its Unix command line and working folder in the locale's character set, as
// Windows takes them as Unicode; the C locale would turn their UTF-8 into other characters.
const run_options utf8_locale = [] {
    run_options options;
    options.environment = {"LC_ALL=C.UTF-8"};
    return options;
}();

// The left-out line of `name`, shown as the text it is (its UTF-8 bytes, never escaped or
// replaced), or "" when it is not there.
std::string left_out_line(const std::string& output, const std::string& name) {
    const size_t at = output.find("\n  " + name + ":");
    if (at == std::string::npos) {
        return "";
    }
    return output.substr(at + 1, output.find('\n', at + 1) - at - 1);
}

class NamesInAnyLanguage : public TempFolderTest {};

TEST_F(NamesInAnyLanguage, CheckShowsEachNameByItsOwnBytes) {
    struct name_case {
        const char* language;
        std::string name; // UTF-8
    };
    const std::vector<name_case> cases = {
        {"Japanese", "日本.txt"}, {"Polish", "łódź.txt"},         {"German", "Größe.txt"},
        {"emoji", "😀.txt"},       {"in a folder", "Über/ok.txt"},
    };
    write_file(dir / "color.pal", "abc");
    write_file(dir / "paths.txt", "color.pal\r\n");
    for (const name_case& c : cases) {
        write_file(dir / row_path(c.name), c.language);
    }

    const run_result result = run_patchmaker(dir, {"--check", "--paths", "paths.txt"}, utf8_locale);
    EXPECT_FALSE(result.signaled);
    EXPECT_EQ(result.exit_status, 1);
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.language);
        std::string name = c.name;
#if !PATCHMAKER_E2E_NATIVE
        std::replace(name.begin(), name.end(), '/', '\\'); // Windows lists with its own
#endif
        const std::string line = left_out_line(result.output, name);
        EXPECT_NE(line, "") << result.output;
        // A name is left out because a list holds ASCII alone; a '?' would be the code page's.
        EXPECT_NE(line.find("no row can name it"), std::string::npos) << line;
        EXPECT_EQ(line.find('?'), std::string::npos) << line;
        EXPECT_EQ(line.find("does not allow"), std::string::npos) << line;
        EXPECT_NE(line.find("(not ASCII) at position"), std::string::npos) << line;
    }
    EXPECT_NE(result.output.find("1 file would be packed, 5 files in this folder would be "
                                 "left out.\n"),
              std::string::npos)
        << result.output;
}

// A mod folder below a user's folder named in their own language, and a list kept beside it:
// the run finds the list, packs from the folder, and the patch holds the file.
TEST_F(NamesInAnyLanguage, PacksInAFolderAndFromAListNamedInAnyLanguage) {
    const std::string folder = "Łukasz 日本 mod";
    const fs::path mod = dir / folder;
    fs::create_directory(mod);
    write_file(mod / "color.pal", "abc");
    write_file(dir / "ścieżki.txt", "color.pal\r\n");

    const run_result check =
        run_patchmaker(mod, {"--check", "--paths", "../ścieżki.txt"}, utf8_locale);
    EXPECT_EQ(check.exit_status, 0) << check.output << check.errors;

    const run_result result = run_patchmaker(mod, {"--paths", "../ścieżki.txt"}, utf8_locale);
    EXPECT_EQ(result.exit_status, 0) << result.errors;
    EXPECT_EQ(result.errors, "");
    expect_same(result.output, success_transcript({{"color.pal", 3}}), "transcript");
    EXPECT_TRUE(path_exists(mod / patch_name));
}

} // namespace
