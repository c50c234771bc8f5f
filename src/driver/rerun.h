#pragma once
// Re-runs that copy what has not changed. A run of the newer forms (--paths, --check) reads the
// record its folder's last run left in the user's cache (src/record), and every found file that
// the record shows unchanged becomes a copied entry: its bytes are copied from the previous
// patch file instead of being read and compressed. The transcript, the patch bytes and the
// status are a full run's; only the time differs. After a run that kept its patch, a new
// record describes it; after any other end, no record is left that a later run could trust.
// With no record, a record that does not match the patch, or any doubt, the run is a full one.
//
// What "unchanged" means. A record is trusted only when everything that made its patch is the
// same now (the program's version, zlib's version and settings, and the stream zlib makes of a
// fixed built-in buffer, which catches a zlib that deflates differently under one version), and
// patch000.dat is the very file the record describes (size, times at full precision and file
// ID; its hash when those times are too close to the moment its stamp was taken to trust,
// which they always are right after the run that wrote it). A file is unchanged when its
// size, both times and file ID equal the record's and its modification time is older, by
// more than racy_margin_ns, than the moment the run began taking its sources' stamps: a file
// rewritten in the same clock tick just after the run took its stamp keeps that stamp with
// other bytes, however long the run goes on after. Else its contents are hashed with the
// record's secret and compared. Any doubt means a full run.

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
    int previous_fd;      // the previous patch file, held for copying; -1 = nothing to copy
    run_record next;      // the record of this run, filled as entries are appended
    uint64_t data_size;   // bytes of the data region appended so far
    bool has_given_up;    // memory ran short: no record is kept of this run
    bool has_patch_stamp; // note_patch() took the new patch file's stamp and hash; false until
                          // then, or when either failed (no record is then written)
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

// The entry for a found file of `row`, open as `fd` and stamped as `stamp` when it was opened
// (all zero when no stamp was taken: such a file is never trusted by its stamp next time): a
// copied entry (and `fd` is closed) when the record shows the file unchanged, else a new entry
// to pack from `fd`. The entry carries the stamp for the new record and, when copied, its index
// in the previous one.
[[nodiscard]] file_entry plan_entry(rerun* state, const char* row, int fd, const file_stamp& stamp);

// Notes an entry from plan_entry() that was appended (with its raw bytes still held, if it
// was packed), by the stamp and index it carries.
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

// For --check: whether a run would copy the found file of `row`, open as `fd` and stamped as
// `stamp` (as for plan_entry()).
[[nodiscard]] bool would_copy(rerun* state, const char* row, int fd, const file_stamp& stamp);

// Ends a look that --check took: lets the previous patch file go, writing and removing nothing.
void finish_check(rerun* state);

// A file modified this close before its stamp was taken is hashed, not trusted by its times:
// the coarsest common file time (FAT's) moves in steps of two seconds.
constexpr int64_t racy_margin_ns = int64_t{3} * 1000000000;

// How a found file compares with the record.
constexpr int record_unchanged = 0; // its stamp says so: copy without reading
constexpr int record_must_hash = 1; // recorded, but its stamp does not settle it
constexpr int record_changed = 2;   // its size differs: pack

// Whether two stamps are of the same file with the same size and times.
[[nodiscard]] bool is_same_stamp(const file_stamp& a, const file_stamp& b);

// Compares the found file of `row` (stamped as `source`) with the record's entry `index`, which
// must be that row's. Returns one of the three above.
[[nodiscard]] int compare_entry(const run_record& record, size_t index, const file_stamp& source);
