// A heap that runs out at any point of a run: the program is run with a preloaded library that
// refuses every request to the C heap from the n-th on, for n spread over the whole run. Each
// such run must end by itself (no abort from an escaped std::bad_alloc, no other signal),
// leave no temp file, and, when it says it succeeded, have made exactly the outputs of a run
// that had all the memory it asked for.

#include "harness.h"

#if PATCHMAKER_E2E_NATIVE && defined(PATCHMAKER_REFUSE_ALLOCATIONS)

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// One form of command line; "LIST" in its arguments stands for the test's list of rows.
struct form {
    const char* name;
    std::vector<std::string> args;
    const char* output; // the file a successful run makes, or nullptr
    bool is_rerun;      // an unrefused run of the same form comes first
};

const form forms[] = {
    {"a patch run", {}, patch_name, false},
    {"a listing run", {"-a"}, file_list_name, false},
    {"a run with a list", {"--paths", "LIST"}, patch_name, false},
    {"a re-run that copies", {"--paths", "LIST"}, patch_name, true},
    {"a check", {"--check", "--show-ignored", "--paths", "LIST"}, nullptr, false},
    {"a list of the folder", {"--paths", "."}, patch_name, false},
};

class RefusedAllocations : public TempFolderTest {
  protected:
    void refuse_every_request_in_turn(const form& f);
};

// Runs at most this many refusals per form and thread count, spread evenly over its requests.
constexpr int64_t refusals_per_form = 60;

int64_t read_count(const fs::path& file) {
    std::ifstream in(file);
    int64_t count = -1;
    in >> count;
    return count;
}

// Eight files of the table in as many folders, an ignore file and a file it leaves out.
void put_folder(const fs::path& at) {
    const std::vector<std::string>& rows = table_rows();
    for (size_t i = 0; i < 8; ++i) {
        write_file(at / row_path(rows[i * rows.size() / 8]), text_like(2000 + 3000 * i, i));
    }
    write_file(at / ".patchignore", "*.bak\n");
    write_file(at / "notes.bak", "left out");
}

// Runs `f` once whole, counting its requests, then once per refusal point, on 1 and 2 threads.
void RefusedAllocations::refuse_every_request_in_turn(const form& f) {
    SCOPED_TRACE(f.name);
    const std::string library = "LD_PRELOAD=" PATCHMAKER_REFUSE_ALLOCATIONS;
    const fs::path list = dir / "list.txt";
    {
        const fs::path source = dir / "source";
        put_folder(source);
        std::ofstream out(list, std::ios::binary);
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(source)) {
            const std::string name = fs::relative(entry.path(), source).generic_string();
            if (entry.is_regular_file() && name[0] != '.' &&
                name.find(".bak") == std::string::npos) {
                out << name << "\n";
            }
        }
    }
    std::vector<std::string> args = f.args;
    std::replace(args.begin(), args.end(), std::string("LIST"), list.string());
    const fs::path count_file = dir / "requests";
    run_options counting;
    counting.environment = {library, "PATCHMAKER_COUNT_REQUESTS=" + count_file.string()};
    (void)run_patchmaker(dir, {"--version"}, counting);
    const int64_t at_start = read_count(count_file); // made before the run's own work begins
    ASSERT_GT(at_start, 0) << "the preloaded library counted nothing";

    int case_number = 0;
    for (const char* threads : {"PATCHMAKER_THREADS=1", "PATCHMAKER_THREADS=2"}) {
        SCOPED_TRACE(threads);
        const fs::path base = dir / ("base-" + std::to_string(case_number++));
        put_folder(base);
        run_options plain;
        plain.environment = {threads};
        if (f.is_rerun) {
            ASSERT_EQ(run_patchmaker(base, args, plain).exit_status, 0);
        }
        run_options counted = counting;
        counted.environment.push_back(threads);
        const run_result whole = run_patchmaker(base, args, counted);
        ASSERT_FALSE(whole.signaled);
        const std::string expected =
            f.output != nullptr ? read_file(base / row_path(f.output)) : "";
        const int64_t requests = read_count(count_file);
        ASSERT_GE(requests, at_start);
        const int64_t step = std::max<int64_t>(1, (requests - at_start) / refusals_per_form);
        // The first refusals of a form fall on its first requests; the offset then moves by
        // one each time, so that requests of every remainder are refused somewhere.
        for (int64_t k = 0; at_start + k * step <= requests; ++k) {
            const int64_t from = at_start + k * step + k % step;
            const fs::path at = base.string() + "-" + std::to_string(from);
            put_folder(at);
            if (f.is_rerun) {
                ASSERT_EQ(run_patchmaker(at, args, plain).exit_status, 0);
            }
            run_options refusing = plain;
            refusing.environment.push_back(library);
            refusing.environment.push_back("PATCHMAKER_REFUSE_FROM=" + std::to_string(from));
            const run_result result = run_patchmaker(at, args, refusing);
            SCOPED_TRACE("requests refused from " + std::to_string(from) + ":\n" + result.output +
                         result.errors);
            ASSERT_FALSE(result.signaled) << "signal " << result.signal_number;
            EXPECT_FALSE(path_exists(at / temp_name));
            if (result.exit_status == 0 && f.output != nullptr) {
                expect_same(read_file(at / row_path(f.output)), expected, f.output);
            }
            fs::remove_all(at);
        }
    }
}

// Each form is a test of its own, so that they run side by side.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
TEST_F(RefusedAllocations, EveryRefusalEndsTheRunInOrder) {
    GTEST_SKIP() << "the sanitizer's own heap cannot be replaced by a preloaded one";
}
#else
TEST_F(RefusedAllocations, PatchRunEndsInOrder) {
    refuse_every_request_in_turn(forms[0]);
}
TEST_F(RefusedAllocations, ListingRunEndsInOrder) {
    refuse_every_request_in_turn(forms[1]);
}
TEST_F(RefusedAllocations, RunWithAListEndsInOrder) {
    refuse_every_request_in_turn(forms[2]);
}
TEST_F(RefusedAllocations, RerunThatCopiesEndsInOrder) {
    refuse_every_request_in_turn(forms[3]);
}
TEST_F(RefusedAllocations, CheckEndsInOrder) {
    refuse_every_request_in_turn(forms[4]);
}
TEST_F(RefusedAllocations, ListOfTheFolderEndsInOrder) {
    refuse_every_request_in_turn(forms[5]);
}
#endif

} // namespace

#endif
