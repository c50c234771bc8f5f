#pragma once
// The one record of a run's shared state. The run driver sets it up and conducts the run; the
// patch writer uses the handles and counts it finds here. Nothing else is shared between them.

#include <cstdint>

struct run_state {
    int temp_fd;           // the staging file of info blocks; set by the driver; -1 = not open
    int patch_fd;          // the patch file being built; set by the driver; -1 = not open
    int source_fd;         // the listed file being packed; opened by the driver, closed by
                           // add_file on every path; -1 = not open
    uint32_t name_length;  // bytes of the current row, no terminator; set by the driver per row
    uint32_t entry_count;  // files added so far; 0 when the walk begins; counted by the driver
};

// The process-wide record, alive from start to exit.
extern run_state run;
