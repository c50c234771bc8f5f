#pragma once
// The one record of a run's state. The driver creates it once, creates and removes its
// outputs, and hands it to the patch writer, which appends through those outputs and counts
// the entries. Nothing else keeps a copy of a field.

#include <cstdint>

#include "platform.h"

struct run_state {
    output_file temp;     // the staging file of info blocks, "00000000.tmp"; created, guarded,
                          // removed by the driver; fd -1 = not open
    output_file patch;    // the patch file being built, "patch000.dat"; created, guarded, kept
                          // or removed by the driver; fd -1 = not open
    uint32_t entry_count; // entries appended so far; 0 before the walk; counted by
                          // append_entry()
    int64_t ahead_from;   // the patch file's bytes from ahead_from to ahead_to were
    int64_t ahead_to;     // copied ahead by copy_ahead(), for neighbouring copies
                          // yet to be appended; equal when none, -1 both when the
                          // patch file's position was lost
};
