// Ctrl-C against the Windows build. Wine turns a SIGINT sent to its loader into the console's
// Ctrl-C event, so this reaches the program's console control handler as a user's keypress
// would. Compiled only into the suite that runs the .exe under Wine.

#include "harness.h"

#include <csignal>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

class ConsoleInterrupt : public TempFolderTest {};

TEST_F(ConsoleInterrupt, CtrlCRemovesBothOutputsAndEndsWithTheCtrlCStatus) {
    // Three large files keep the program busy well after the first "Adding" line.
    const char* const rows[] = {"color.pal", "data\\AI.TXT", "font0.aaf"};
    for (uint64_t i = 0; i < std::size(rows); ++i) {
        write_file(dir / row_path(rows[i]), random_bytes(uint64_t{48} << 20, 100 + i));
    }
    const std::vector<std::string> sources = list_dir(dir);
    run_options options;
    options.signal_number = SIGINT;
    options.signal_after = adding("color.pal");
    const run_result result = run_patchmaker(dir, {}, options);

    // Windows ends a process on Ctrl-C with status 0xC000013A; a POSIX parent sees its low
    // byte. Status 0 here would mean the handler let the run end as a success.
    EXPECT_FALSE(result.signaled) << "signal " << result.signal_number;
    EXPECT_EQ(result.exit_status, 0x3A);
    EXPECT_TRUE(result.output.starts_with(walk_start() + adding("color.pal"))) << result.output;
    EXPECT_EQ(result.output.find("Error"), std::string::npos) << result.output;
    EXPECT_EQ(list_dir(dir), sources);
}

} // namespace
