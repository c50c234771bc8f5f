#pragma once
// Re-runs that copy what has not changed. A run of the newer forms (--paths, --check) reads the
// record its folder's last run left in the user's cache (src/record), and every found file that
// the record shows unchanged becomes a copied entry: its bytes are copied from the previous
// patch file instead of being read and compressed. The transcript, the patch bytes and the
// status are a full run's; only the time differs. After a run that kept its patch, a new
// record describes it; after any other end, no record is left that a later run could trust.
// With no record, a record that does not match the patch, or any doubt, the run is a full one.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "patch_writer.h"
#include "run_record.h"

struct rerun {
    bool is_on;          // records are read and written (newer forms, not --full, a cache)
    std::string path;    // the record's file; "" when is_on is false
    run_record previous; // the last run's record, when previous_fd is open
    std::unordered_map<std::string, size_t> previous_rows; // row -> index in previous.entries
    int previous_fd; // the previous patch file, held for copying; -1 = nothing to copy
    run_record next; // the record of this run, filled as entries are appended
    std::vector<file_stamp> pending; // stamps of the entries offered, in their order, from
    size_t pending_head;             // this one on not yet appended
    uint64_t data_size;              // bytes of the data region appended so far
    bool has_given_up;               // memory ran short: no record is kept of this run
    bool has_patch_stamp;            // note_patch() took the new patch file's stamp and hash; false
                          // until then, or when either failed (no record is then written)
};

// Every function below turns a refused allocation into a full run: copying stops, and no
// record of this run is kept, while the run itself goes on as it would without records.

// Prepares a run: with `wanted` false (a seed command line, or --full) nothing is read or
// written. Otherwise reads the folder's record and, when it describes patch000.dat as it is,
// holds that file open for copying. No record is kept, with a notice on standard error, when
// the cache folder lies in the working folder or in `list_folder` (the folder of --paths DIR;
// nullptr for a list file or the built-in table).
void start_rerun(rerun* state, bool wanted, const char* patch_name, const char* list_folder);

// Called where a run replaces patch000.dat: frees its name while the old bytes stay readable,
// or gives up copying (a full run follows) when that cannot be done exactly as a full run's
// step would go.
void detach_previous(rerun* state, const char* patch_name);

// Called once the new patch file is made in place of the one detach_previous() let go of:
// gives it the old file's permissions, owner and group, as a full run keeps them, or says on
// standard error that the host refused.
void keep_previous_access(const rerun* state, const output_file* patch);

// The entry for a found file of `row`, open as `fd`: a copied entry (and `fd` is closed) when
// the record shows the file unchanged, else a new entry to pack from `fd`. Notes the file's
// stamp for the new record.
[[nodiscard]] file_entry plan_entry(rerun* state, const char* row, int fd);

// Notes an entry that was appended (with its raw bytes still held, if it was packed).
void note_appended(rerun* state, const file_entry* entry);

// Takes the new patch file's stamp and hash through `patch_fd`, the handle the run wrote it
// through (open for reading too), once its last byte is written and before the run lets it go.
void note_patch(rerun* state, int patch_fd);

// Ends a run: writes the new record when the run kept a new patch file (`is_kept`) and
// note_patch() described it, else removes the old record; lets the previous patch file go.
void finish_rerun(rerun* state, bool is_kept);

// Test seam: called by finish_rerun() after a run kept its patch file and let it go, just
// before the record is written, so that a unit test can put another file in its place at the
// moment another process could. Product code never sets it; nullptr calls nothing.
extern void (*before_recording)();

// For --check: whether a run would copy the found file of `row`, open as `fd`.
[[nodiscard]] bool would_copy(rerun* state, const char* row, int fd);

// Ends a look that --check took: lets the previous patch file go, writing and removing nothing.
void finish_check(rerun* state);
