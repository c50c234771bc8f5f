#include "patch_writer.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>

#include <zlib.h>

#include "layout.h"
#include "path_name.h"
#include "platform.h"

patch_faults faults = {false, 0, 0, 0};

namespace {

enum zlib_fault { no_fault = 0, fail_init = 1, fail_deflate = 2, fail_reset = 3 };

// Input bytes per deflate call while someone watches the progress.
constexpr uint32_t progress_step = uint32_t{1} << 20;

// Offers zlib all remaining input (a megabyte at a time while someone watches the progress)
// and all remaining room per call. A level-1 stream does not
// depend on how its input is split across calls, so the bytes are the same as with any other
// feeding, at a fraction of the calls.
int run_deflate(z_stream& stream, uint32_t capacity, uint32_t length,
                std::atomic<uint32_t>* progress) {
    if (faults.zlib_failure == fail_deflate) {
        stream.next_out = Z_NULL; // deflate refuses a stream without an output buffer
    }
    while (stream.total_in != length) {
        if (stream.total_out >= capacity) {
            return deflate_no_room;
        }
        const uint32_t left = length - static_cast<uint32_t>(stream.total_in);
        stream.avail_in = progress == nullptr ? left : std::min(left, progress_step);
        stream.avail_out = capacity - static_cast<uint32_t>(stream.total_out);
        if (deflate(&stream, Z_NO_FLUSH) != Z_OK) {
            return deflate_call_failed;
        }
        if (progress != nullptr) {
            progress->store(static_cast<uint32_t>(stream.total_in), std::memory_order_relaxed);
        }
    }
    for (;;) {
        if (stream.total_out >= capacity) {
            return deflate_no_room;
        }
        stream.avail_out = capacity - static_cast<uint32_t>(stream.total_out);
        int result = deflate(&stream, Z_FINISH);
        if (result == Z_STREAM_END) {
            return 0;
        }
        if (result != Z_OK) {
            return deflate_call_failed;
        }
    }
}

uint64_t size_limit() {
    return faults.size_limit > 0 ? faults.size_limit : max_patch_size;
}

// Reads the whole source file into entry->raw. Returns false when the read gave fewer bytes
// than measured: no byte of an entry may come from memory that the read did not fill.
bool read_source(file_entry* entry) {
    int64_t wanted = entry->unpacked_size;
    const int64_t expected = wanted;
    if (faults.short_read > 0) {
        wanted = wanted > faults.short_read ? wanted - faults.short_read : 0;
    }
    if (seek_fd(entry->source_fd, 0, seek_from_start) != 0) {
        entry->read_size = -1;
        return false;
    }
    const int64_t got = read_fd(entry->source_fd, entry->raw, static_cast<uint64_t>(wanted));
    entry->read_size = got;
    return got == expected;
}

// Keeps the stream when it is not longer than the file (a tie keeps the stream), else the
// file's own bytes. A stream that outgrew its buffer is longer than the file: stored by choice.
void compress_raw(file_entry* entry, deflater* d) {
    const uint32_t capacity = packed_capacity(entry->unpacked_size);
    uint32_t stream_length = 0;
    d->progress = entry->progress;
    const int status = deflate_buffer(d, entry->packed, capacity, entry->raw, entry->unpacked_size,
                                      &stream_length);
    d->progress = nullptr;
    entry->is_compressed = status == 0 && stream_length <= entry->unpacked_size;
    entry->packed_size = entry->is_compressed ? stream_length : entry->unpacked_size;
    entry->outcome = status == 0 || status == deflate_no_room ? entry_packed : entry_deflate_failed;
}

// What the transcript says of a file that could not be read, whether its size could not be
// taken or the read gave fewer bytes than that.
constexpr const char* read_failed = " - Read";

// Says why an entry that cannot be appended failed, before any byte of it is printed or
// written. Returns 0 when it can be appended. (A patch file that would pass 4 GiB is told by
// check_final_size(), at the entry that would take it there.)
int report_unappendable(const file_entry* entry) {
    if (entry->outcome == entry_unmeasured) {
        print(read_failed);
        return -1;
    }
    if (entry->outcome == entry_too_large) {
        print(" - Over 4 GiB");
        return -1;
    }
    if (entry->outcome == entry_no_memory) {
        print("\nOut of memory\n");
        return -1;
    }
    return 0;
}

// Checks that the finished patch file would stay within the format's size with this entry.
int check_final_size(const run_state* run, const file_entry* entry, uint32_t data_offset,
                     uint32_t block_size) {
    const uint64_t final_size = uint64_t{data_offset} + entry->packed_size + entry_count_size +
                                run->staged_size + block_size + trailer_size;
    if (final_size > size_limit()) {
        print(" - Patch over 4 GiB");
        return -1;
    }
    return 0;
}

// Puts the entry's bytes in the patch file at `data_offset`, its position. Returns the bytes
// put there, fewer when a write failed part way, or -1 when none was.
int64_t put_bytes(const run_state* run, const file_entry* entry, int64_t data_offset) {
    if (entry->kind == entry_to_pack) {
        const uint8_t* bytes = entry->is_compressed ? entry->packed : entry->raw;
        return write_fd(run->patch.fd, bytes, entry->packed_size);
    }
    const int64_t landed = landed_ahead(&run->ahead, data_offset, entry->packed_size);
    if (landed >= 0) {
        return landed; // copied ahead with its neighbours, the position already past it
    }
    // A copy's bytes go from the previous patch file to this one without a buffer.
    return copy_range(entry->source_fd, static_cast<uint64_t>(entry->source_offset), run->patch.fd,
                      entry->packed_size);
}

// Stages an encoded info block: behind the pending ones, which go to the temp file first when
// it would not fit beside them. Returns 0, or -1 when a write failed.
int stage_block(run_state* run, const uint8_t* encoded, uint32_t block_size) {
    if (run->pending_size + block_size > staging_capacity && write_staged(run) != 0) {
        return -1;
    }
    std::memcpy(run->pending + run->pending_size, encoded, block_size);
    run->pending_size += block_size;
    run->staged_size += block_size;
    return 0;
}

// Writes the entry's bytes to the patch file and stages its encoded info block.
int write_entry(run_state* run, const file_entry* entry, int64_t data_offset,
                const uint8_t* encoded, uint32_t block_size) {
    const int64_t written = put_bytes(run, entry, data_offset);
    print("%lld] ", static_cast<long long>(written));
    if (written != entry->packed_size || stage_block(run, encoded, block_size) != 0) {
        print(" - Write");
        return -1;
    }
    run->data_size += entry->packed_size;
    return 0;
}

// zlib's state is mapped from the system rather than taken from the heap, so that ending a
// deflater gives its address space back at once. A heap would keep the freed state as a hole:
// when memory is short and the extra workers are ended to make room for one large buffer, that
// buffer could not use the room their states left. Each mapping starts with its size, which
// unmapping needs; 16 bytes keep zlib's arrays as aligned as malloc() would.
constexpr size_t mapping_header = 16;

voidpf map_for_zlib(voidpf /*opaque*/, uInt items, uInt size) {
    const uint64_t bytes = uint64_t{items} * size + mapping_header;
    auto* block = static_cast<uint8_t*>(map_memory(bytes));
    if (block == nullptr) {
        return Z_NULL;
    }
    std::memcpy(block, &bytes, sizeof bytes);
    return block + mapping_header;
}

void unmap_for_zlib(voidpf /*opaque*/, voidpf address) {
    uint8_t* block = static_cast<uint8_t*>(address) - mapping_header;
    uint64_t bytes = 0;
    std::memcpy(&bytes, block, sizeof bytes);
    unmap_memory(block, bytes);
}

} // namespace

deflater new_deflater() {
    deflater d{};
    d.is_ready = false;
    return d;
}

int ready_deflater(deflater* d) {
    if (d->is_ready) {
        return 0;
    }
    z_stream& stream = d->stream;
    stream = z_stream{};
    stream.zalloc = map_for_zlib;
    stream.zfree = unmap_for_zlib;
    stream.opaque = Z_NULL;
    // A version string of another major release is refused before zlib allocates anything.
    const char* version = faults.zlib_failure == fail_init ? "0" : ZLIB_VERSION;
    const int status =
        deflateInit_(&stream, compression_level, version, static_cast<int>(sizeof stream));
    if (status != Z_OK) {
        return status == Z_MEM_ERROR ? deflate_no_memory : deflate_init_failed;
    }
    d->is_ready = true;
    return 0;
}

void end_deflater(deflater* d) {
    if (d->is_ready) {
        (void)deflateEnd(&d->stream); // only its memory matters now
        d->is_ready = false;
    }
}

int deflate_buffer(deflater* d, uint8_t* dest, uint32_t capacity, const uint8_t* src,
                   uint32_t length, uint32_t* stream_length) {
    z_stream& stream = d->stream;
    const int readied = ready_deflater(d);
    if (readied != 0) {
        return readied;
    }
    stream.next_in = const_cast<Bytef*>(src); // zlib's interface is not const-correct
    stream.avail_in = length;
    stream.next_out = dest;
    stream.avail_out = capacity;
    const int status = run_deflate(stream, capacity, length, d->progress);
    if (status == 0) {
        *stream_length = static_cast<uint32_t>(stream.total_out);
    }
    // Ready for the next file, whatever became of this one.
    if (faults.zlib_failure == fail_reset || deflateReset(&stream) != Z_OK) {
        end_deflater(d);
        return status != 0 ? status : deflate_reset_failed;
    }
    return status;
}

file_entry new_entry(const char* row, int fd) {
    file_entry entry{};
    entry.row = row;
    entry.source_fd = fd;
    entry.kind = entry_to_pack;
    entry.outcome = entry_unmeasured;
    entry.read_size = -1;
    entry.previous_index = -1;
    return entry;
}

file_entry copied_entry(const char* row, int fd, int64_t offset, uint32_t unpacked_size,
                        uint32_t packed_size, bool is_compressed) {
    file_entry entry = new_entry(row, fd);
    entry.kind = entry_to_copy;
    entry.source_offset = offset;
    // Nothing to do before it is appended: its bytes are copied then, and the transcript counts
    // the unpacked bytes they stand for, as for a packed file.
    entry.outcome = entry_packed;
    entry.read_size = unpacked_size;
    entry.unpacked_size = unpacked_size;
    entry.packed_size = packed_size;
    entry.is_compressed = is_compressed;
    return entry;
}

void measure_entry(file_entry* entry) {
    const int64_t end = seek_fd(entry->source_fd, 0, seek_from_end);
    if (end < 0) {
        entry->outcome = entry_unmeasured;
    } else if (static_cast<uint64_t>(end) > max_field_value) {
        entry->outcome = entry_too_large;
    } else {
        entry->unpacked_size = static_cast<uint32_t>(end);
        entry->outcome = entry_pending;
    }
}

uint64_t entry_memory(const file_entry* entry) {
    if (entry->outcome != entry_pending) {
        return 0;
    }
    return uint64_t{entry->unpacked_size} + packed_capacity(entry->unpacked_size);
}

void place_buffers(file_entry* entry, uint8_t* block) {
    assert(entry->outcome == entry_pending);
    entry->raw = block;
    entry->packed = block + entry->unpacked_size;
}

void pack_entry(file_entry* entry, deflater* d) {
    if (entry->outcome != entry_pending) {
        return;
    }
    assert(entry->kind == entry_to_pack && entry->packed != nullptr && entry->raw != nullptr);
    const bool is_read_whole = read_source(entry);
    close_source(entry);
    if (!is_read_whole) {
        entry->outcome = entry_short_read;
    } else {
        compress_raw(entry, d);
    }
}

void expect_entry(run_state* run, const file_entry* entry) {
    const bool is_copy = entry->kind == entry_to_copy;
    expect_bytes(&run->ahead, is_copy ? entry->source_fd : -1, entry->source_offset,
                 entry->packed_size);
}

int append_entry(run_state* run, const file_entry* entry) {
    // The patch file's position, kept rather than asked for: every byte before it was written
    // in full, or the run stopped.
    const int64_t data_offset = run->data_size;
    if (entry->kind == entry_to_copy) {
        copy_run_ahead(&run->ahead, run->patch.fd, data_offset, entry->source_fd,
                       entry->source_offset, entry->packed_size);
    }
    if (report_unappendable(entry) != 0) {
        return -1;
    }
    print("[%lld >> ", static_cast<long long>(entry->read_size));
    if (entry->outcome == entry_short_read) {
        print(read_failed);
        return -1;
    }
    const auto offset = static_cast<uint32_t>(data_offset);
    const auto name_length = static_cast<uint32_t>(std::strlen(entry->row));
    // Every list, built in or read at run time, passed the name rules before the run, so a
    // row's info block fits.
    assert(name_length <= max_name_length);
    const info_block block = {name_length,          entry->row,         entry->is_compressed,
                              entry->unpacked_size, entry->packed_size, offset};
    uint8_t encoded[info_block_fixed_size + max_name_length];
    const uint32_t block_size = encode_info_block(block, encoded);
    if (check_final_size(run, entry, offset, block_size) != 0 ||
        write_entry(run, entry, data_offset, encoded, block_size) != 0) {
        return -1;
    }
    if (entry->outcome == entry_deflate_failed) {
        // The entry is complete as a stored one, but the run reports the failure.
        print(" - Def");
        return -1;
    }
    ++run->entry_count;
    return 0;
}

void close_source(file_entry* entry) {
    if (entry->source_fd >= 0 && entry->kind == entry_to_pack) {
        (void)close_fd(entry->source_fd); // opened read-only: nothing to lose
    }
    entry->source_fd = -1; // a copy's source is only borrowed
}

namespace {

int write_u32(int fd, uint32_t value) {
    uint8_t bytes[4];
    put_u32(bytes, value);
    return write_fd(fd, bytes, sizeof bytes) == sizeof bytes ? 0 : -1;
}

// Moves the staged info blocks behind entry_count: in one piece when the heap grants a buffer
// of their length (the test seam may refuse it), else one byte at a time, with the same result.
int copy_info_blocks(const run_state* run, uint64_t length) {
    auto* buffer = faults.refuse_copy_buffer
                       ? nullptr
                       : static_cast<uint8_t*>(std::malloc(length == 0 ? 1 : length));
    if (buffer != nullptr) {
        const bool ok = read_fd(run->temp.fd, buffer, length) == static_cast<int64_t>(length) &&
                        write_fd(run->patch.fd, buffer, length) == static_cast<int64_t>(length);
        std::free(buffer);
        return ok ? 0 : -1;
    }
    for (uint64_t i = 0; i < length; ++i) {
        uint8_t byte = 0;
        if (read_fd(run->temp.fd, &byte, 1) != 1 || write_fd(run->patch.fd, &byte, 1) != 1) {
            return -1;
        }
    }
    return 0;
}

} // namespace

int write_staged(run_state* run) {
    const uint32_t size = run->pending_size;
    run->pending_size = 0;
    return write_fd(run->temp.fd, run->pending, size) == size ? 0 : -1;
}

int finish_patch(run_state* run) {
    const int count_written = write_u32(run->patch.fd, run->entry_count);
    const int staged_written = write_staged(run);
    const int64_t staged = seek_fd(run->temp.fd, 0, seek_from_end);
    const int64_t start = seek_fd(run->temp.fd, 0, seek_from_start);
    print("\nInserting info blocks ... ");
    if (count_written != 0 || staged_written != 0 || staged < 0 || start != 0 ||
        copy_info_blocks(run, static_cast<uint64_t>(staged)) != 0) {
        return -1;
    }
    print("OK\n");
    print("Inserting sizes and positions ... ");
    if (write_u32(run->patch.fd, static_cast<uint32_t>(staged) + entry_count_size) != 0) {
        return -1;
    }
    const int64_t position = seek_fd(run->patch.fd, 0, seek_from_end);
    if (position < 0 ||
        write_u32(run->patch.fd, static_cast<uint32_t>(position) + field_size) != 0) {
        return -1;
    }
    print("OK\n");
    return 0;
}
