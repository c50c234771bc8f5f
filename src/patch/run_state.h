#pragma once
// The one record of a run's state. The driver creates it once, creates and removes its
// outputs, and hands it to the patch writer, which appends through those outputs and counts
// the entries. Nothing else keeps a copy of a field.

#include <cstdint>

#include "copy_ahead.h"
#include "platform.h"

struct run_state {
    output_file temp;     // the staging file of info blocks, "00000000.tmp"; created, guarded,
                          // removed by the driver; fd -1 = not open
    output_file patch;    // the patch file being built, "patch000.dat"; created, guarded, kept
                          // or removed by the driver; fd -1 = not open
    uint32_t entry_count; // entries appended so far; 0 before the walk; counted by
                          // append_entry()
    copy_ahead ahead;     // the copies the writer was told of and the bytes it copied ahead
                          // for them; all zero before the walk; kept by the writer alone
};
