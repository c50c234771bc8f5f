#pragma once
// The one record of a run's state. The driver creates it once, creates and removes its
// outputs, and hands it to the patch writer, which appends through those outputs and counts
// the entries. Nothing else keeps a copy of a field.

#include <cstdint>

#include "copy_ahead.h"
#include "platform.h"

// Bytes of info blocks a run holds before it writes them to the temp file: a 10,000-entry
// directory then takes about seven writes instead of one per entry.
constexpr uint32_t staging_capacity = uint32_t{64} << 10;

struct run_state {
    output_file temp;      // the staging file of info blocks, "00000000.tmp"; created, guarded,
                           // removed by the driver; fd -1 = not open
    output_file patch;     // the patch file being built, "patch000.dat"; created, guarded, kept
                           // or removed by the driver; fd -1 = not open
    uint32_t entry_count;  // entries appended so far; 0 before the walk; counted by
                           // append_entry()
    copy_ahead ahead;      // the copies the writer was told of and the bytes it copied ahead
                           // for them; all zero before the walk; kept by the writer alone
    int64_t data_size;     // bytes of the data region appended so far: where the next entry's
                           // bytes go; 0 before the walk; counted by append_entry()
    uint64_t staged_size;  // bytes of info blocks staged so far, written to the temp file or
                           // pending; 0 before the walk; counted by append_entry()
    uint32_t pending_size; // bytes at the start of `pending`; 0 = every staged block is in the
                           // temp file
    uint8_t pending[staging_capacity]; // info blocks staged and not yet written to the temp
                                       // file, in order; written by the writer when full and
                                       // by finish_patch()
};
