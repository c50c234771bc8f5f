#include "rerun.h"

#include <cstring>
#include <new>
#include <utility>

#include "maker.h"
#include "path_name.h"
#include "platform.h"

namespace {

// Whether the file open as `fd` holds, from its start, the bytes the previous record hashed as
// `recorded`.
bool has_hash(const rerun* state, int fd, const content_hash& recorded) {
    content_hash hash{};
    return hash_file(state->previous.secret, fd, &hash) == 0 && is_same_hash(hash, recorded);
}

// Opens the previous patch file when the record describes it exactly. Returns its handle or -1.
int open_previous(const rerun* state, const char* patch_name) {
    const int fd = open_input(patch_name);
    if (fd < 0) {
        return -1;
    }
    file_stamp now{};
    bool is_same = stamp_fd(fd, &now) == 0 && is_same_stamp(now, state->previous.patch);
    if (is_same && now.modified_ns >= state->previous.patch_stamped_ns - racy_margin_ns) {
        // Changed in the same tick as recorded, perhaps: only its bytes can tell.
        content_hash hash{};
        is_same =
            hash_patch(state->previous.secret, state->previous.entries, fd, false, &hash) == 0 &&
            is_same_hash(hash, state->previous.patch_hash);
    }
    if (!is_same) {
        (void)close_fd(fd); // only read from
        return -1;
    }
    return fd;
}

void let_previous_go(rerun* state) {
    if (state->previous_fd >= 0) {
        (void)close_fd(state->previous_fd); // only read from
        state->previous_fd = -1;
    }
}

// The index of `row` in the previous record when its file can be copied, else -1.
long copyable(rerun* state, const char* row, int fd, const file_stamp& stamp) {
    if (state->previous_fd < 0) {
        return -1;
    }
    const auto found = state->previous_rows.find(row);
    if (found == state->previous_rows.end()) {
        return -1;
    }
    const int verdict = compare_entry(state->previous, found->second, stamp);
    if (verdict == record_must_hash) {
        if (!has_hash(state, fd, state->previous.entries[found->second].hash)) {
            return -1;
        }
    } else if (verdict != record_unchanged) {
        return -1;
    }
    return static_cast<long>(found->second);
}

// After a refused allocation: nothing more is copied or noted, and finish_rerun() removes the
// folder's record, since the patch file it describes is about to be replaced. The previous
// patch file stays open: copies planned before still read from it.
void give_up(rerun* state) {
    state->is_on = false;
    state->has_given_up = true;
}

// The record's path for a run that wants one, or "" with a notice when the cache folder would
// put it where a run packs: in the working folder, or the list folder of --paths DIR, where
// it would be a file the check leaves out or a row, and a different one every run.
std::string place_record(const char* list_folder) {
    bool is_setting_ignored = false;
    const std::string folder = cache_folder(&is_setting_ignored);
    if (is_setting_ignored) {
        print_error("patchmaker: PATCHMAKER_CACHE_DIR is not an absolute path, so it is "
                    "ignored\n");
    }
    if (!folder.empty() && (lies_within(folder, ".") ||
                            (list_folder != nullptr && lies_within(folder, list_folder)))) {
        print_error("patchmaker: the cache folder %s lies in the folder the run packs from, so "
                    "no record of this run is kept\n",
                    printable_name(folder).c_str());
        return "";
    }
    return record_path(folder);
}

void read_previous_run(rerun* state, bool wanted, const char* patch_name, const char* list_folder) {
    state->path = wanted && can_detach_outputs ? place_record(list_folder) : "";
    if (state->path.empty() || new_record(&state->next) != 0) {
        return;
    }
    state->next.maker = patch_maker();
    state->next.sources_stamped_ns = now_ns(); // before the first source's stamp is taken
    state->is_on = true;
    if (read_record(state->path, &state->previous) != 0 ||
        state->previous.maker != state->next.maker) {
        return;
    }
    // The copied entries' hashes come from the previous record, made with its secret.
    std::memcpy(state->next.secret, state->previous.secret, sizeof state->next.secret);
    state->previous_fd = open_previous(state, patch_name);
    for (size_t i = 0; i < state->previous.entries.size() && state->previous_fd >= 0; ++i) {
        state->previous_rows.emplace(state->previous.entries[i].row, i);
    }
}

file_entry plan_from_record(rerun* state, const char* row, int fd, const file_stamp& stamp) {
    const long index = copyable(state, row, fd, stamp);
    file_entry entry{};
    if (index < 0) {
        entry = new_entry(row, fd); // packing reads from the start, wherever a hash left it
    } else {
        (void)close_fd(fd); // its bytes are in the previous patch file
        // Every copy reads the previous patch file through its one handle, at an offset of its
        // own, so that no copy moves another's position; the handle stays open until the run
        // ends.
        const recorded_entry& was = state->previous.entries[static_cast<size_t>(index)];
        entry = copied_entry(row, state->previous_fd, was.data_offset, was.unpacked_size,
                             was.packed_size, was.is_compressed != 0);
        entry.previous_index = index;
    }
    entry.stamp = stamp;
    return entry;
}

void record_entry(rerun* state, const file_entry* entry) {
    recorded_entry noted{};
    noted.row = entry->row;
    noted.source = entry->stamp;
    if (entry->kind == entry_to_copy) {
        const recorded_entry& was =
            state->previous.entries[static_cast<size_t>(entry->previous_index)];
        noted.hash = was.hash;
        noted.packed_hash = was.packed_hash;
    } else {
        noted.hash = hash_bytes(state->next.secret, entry->raw, entry->unpacked_size);
        // A stored entry's bytes are the file's own.
        noted.packed_hash = entry->is_compressed
                                ? hash_bytes(state->next.secret, entry->packed, entry->packed_size)
                                : noted.hash;
    }
    noted.is_compressed = entry->is_compressed ? 1 : 0;
    noted.unpacked_size = entry->unpacked_size;
    noted.packed_size = entry->packed_size;
    noted.data_offset = static_cast<uint32_t>(state->data_size);
    state->data_size += entry->packed_size;
    state->next.entries.push_back(std::move(noted));
}

} // namespace

void start_rerun(rerun* state, bool wanted, const char* patch_name, const char* list_folder) {
    state->is_on = false;
    state->previous_fd = -1;
    state->data_size = 0;
    state->has_given_up = false;
    state->has_patch_stamp = false;
    try {
        read_previous_run(state, wanted, patch_name, list_folder);
    } catch (const std::bad_alloc&) {
        give_up(state);
    }
}

void detach_previous(rerun* state, const char* patch_name) {
    // A patch file that a full run could not replace must fail that run's step as it would.
    if (state->previous_fd >= 0 &&
        (check_output(patch_name) != 0 || detach_output(patch_name, state->previous_fd) != 0)) {
        let_previous_go(state);
    }
}

void keep_previous_access(const rerun* state, const output_file* patch) {
    // A full run empties the old file in place, keeping its permissions, owner and group.
    if (state->previous_fd >= 0 && keep_access(state->previous_fd, patch) != 0) {
        print_error("patchmaker: %s could not be given the old file's owner and permissions\n",
                    patch->name);
    }
}

file_entry plan_entry(rerun* state, const char* row, int fd, const file_stamp& stamp) {
    if (state->is_on) {
        try {
            return plan_from_record(state, row, fd, stamp);
        } catch (const std::bad_alloc&) {
            give_up(state); // the file is packed, read from its start wherever plan_from_record()
                            // left it
        }
    }
    return new_entry(row, fd);
}

void note_appended(rerun* state, const file_entry* entry) {
    if (state->is_on) {
        try {
            record_entry(state, entry);
        } catch (const std::bad_alloc&) {
            give_up(state);
        }
    }
}

void note_patch(rerun* state, int patch_fd) {
    if (!state->is_on) {
        return;
    }
    // The entries were hashed as they were appended: only the directory is read back.
    state->next.patch_stamped_ns = now_ns();
    state->has_patch_stamp = stamp_fd(patch_fd, &state->next.patch) == 0 &&
                             hash_patch(state->next.secret, state->next.entries, patch_fd, true,
                                        &state->next.patch_hash) == 0;
}

void (*before_recording)() = nullptr;

void finish_rerun(rerun* state, bool is_kept) {
    let_previous_go(state);
    if (state->has_given_up) {
        forget_record(state->path);
    }
    if (!state->is_on) {
        return;
    }
    if (is_kept && before_recording != nullptr) {
        before_recording();
    }
    // The patch file is described as the run's own handle saw it before letting it go, never
    // by its name afterwards, when another file may have taken that name.
    if (!is_kept || !state->has_patch_stamp || write_record(state->path, state->next) != 0) {
        forget_record(state->path); // nothing may describe a patch file that is not this one
    }
}

bool would_copy(rerun* state, const char* row, int fd, const file_stamp& stamp) {
    try {
        return state->is_on && copyable(state, row, fd, stamp) >= 0;
    } catch (const std::bad_alloc&) {
        give_up(state);
        return false;
    }
}

void finish_check(rerun* state) {
    let_previous_go(state);
}

bool is_same_stamp(const file_stamp& a, const file_stamp& b) {
    return a.size == b.size && a.modified_ns == b.modified_ns && a.changed_ns == b.changed_ns &&
           is_same_file(a.identity, b.identity);
}

int compare_entry(const run_record& record, size_t index, const file_stamp& source) {
    const recorded_entry& entry = record.entries[index];
    const file_stamp& was = entry.source;
    if (is_same_stamp(was, source) &&
        source.modified_ns < record.sources_stamped_ns - racy_margin_ns) {
        return record_unchanged;
    }
    return source.size == entry.unpacked_size ? record_must_hash : record_changed;
}
