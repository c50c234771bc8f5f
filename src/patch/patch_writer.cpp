#include "patch_writer.h"

#include <cstdlib>

#include <zlib.h>

#include "layout.h"
#include "platform.h"
#include "run_state.h"

patch_faults faults = {false, false, false, 0, 0, 0};

namespace {

enum zlib_fault { no_fault = 0, fail_init = 1, fail_deflate = 2, fail_end = 3 };

// Offers zlib all remaining input and all remaining room per call. A level-1 stream does not
// depend on how its input is split across calls, so the bytes are the same as with any other
// feeding, at a fraction of the calls.
int run_deflate(z_stream& stream, uint32_t capacity, uint32_t length) {
    if (faults.zlib_failure == fail_deflate) {
        stream.next_out = Z_NULL; // deflate refuses a stream without an output buffer
    }
    while (stream.total_in != length) {
        if (stream.total_out >= capacity) {
            return deflate_no_room;
        }
        stream.avail_in = length - static_cast<uint32_t>(stream.total_in);
        stream.avail_out = capacity - static_cast<uint32_t>(stream.total_out);
        if (deflate(&stream, Z_NO_FLUSH) != Z_OK) {
            return deflate_call_failed;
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

// Asks the heap for `size` bytes, unless the test seam refuses them; a zero-byte request still
// gets a real block, so that an empty file is not mistaken for a refusal.
void* take(uint64_t size, bool refused) {
    return refused ? nullptr : std::malloc(size == 0 ? 1 : size);
}

uint64_t size_limit() {
    return faults.size_limit > 0 ? faults.size_limit : max_patch_size;
}

// The part of add_file that runs while both buffers are held: read, compress, choose, write
// the entry's bytes and stage its info block. Closes the source right after the read.
int pack(const char* path, uint8_t* packed, uint32_t capacity, uint8_t* raw,
         uint32_t unpacked_size, uint32_t data_offset) {
    int64_t wanted = unpacked_size;
    if (faults.short_read > 0) {
        wanted = unpacked_size > faults.short_read ? unpacked_size - faults.short_read : 0;
    }
    const int64_t got = read_fd(run.source_fd, raw, static_cast<uint64_t>(wanted));
    (void)close_fd(run.source_fd); // opened read-only: nothing to lose
    run.source_fd = -1;
    print("[%lld >> ", static_cast<long long>(got));
    if (got != unpacked_size) {
        // The file shrank or could not be read: no byte of an entry may come from memory that
        // the read did not fill.
        print(" - Read");
        return -1;
    }

    uint32_t stream_length = 0;
    const int status = deflate_buffer(packed, capacity, raw, unpacked_size, &stream_length);
    info_block block = {run.name_length, path, 0, unpacked_size, unpacked_size, data_offset};
    const uint8_t* bytes = raw;
    // A stream that outgrew its buffer is longer than the file: the file is stored.
    const bool stored_by_choice = status == deflate_no_room;
    if (status == 0 && stream_length <= unpacked_size) {
        block.is_compressed = 1; // a tie keeps the stream
        block.packed_size = stream_length;
        bytes = packed;
    }

    const int64_t staged = seek_fd(run.temp_fd, 0, seek_from_current);
    const uint64_t final_size = uint64_t{data_offset} + block.packed_size + entry_count_size +
                                static_cast<uint64_t>(staged) + info_block_fixed_size +
                                run.name_length + trailer_size;
    if (staged < 0 || final_size > size_limit()) {
        print(" - Patch over 4 GiB");
        return -1;
    }

    const int64_t written = write_fd(run.patch_fd, bytes, block.packed_size);
    print("%lld] ", static_cast<long long>(written));
    uint8_t encoded[info_block_fixed_size + 256];
    uint8_t* staging = run.name_length <= 256 ? encoded
                                              : static_cast<uint8_t*>(take(
                                                    info_block_fixed_size + run.name_length,
                                                    false));
    bool staged_ok = false;
    if (written == block.packed_size && staging != nullptr) {
        const uint32_t block_size = encode_info_block(block, staging);
        staged_ok = write_fd(run.temp_fd, staging, block_size) == block_size;
    }
    if (staging != encoded) {
        std::free(staging);
    }
    if (!staged_ok) {
        print(" - Write");
        return -1;
    }
    if (status != 0 && !stored_by_choice) {
        // The entry is complete as a stored one, but the run reports the failure.
        print(" - Def");
        return -1;
    }
    return 0;
}

} // namespace

int deflate_buffer(uint8_t* dest, uint32_t capacity, const uint8_t* src, uint32_t length,
                   uint32_t* stream_length) {
    z_stream stream{};
    stream.next_in = const_cast<Bytef*>(src); // zlib's interface is not const-correct
    stream.avail_in = length;
    stream.next_out = dest;
    stream.avail_out = capacity;
    stream.zalloc = Z_NULL;
    stream.zfree = Z_NULL;
    stream.opaque = Z_NULL;
    // A version string of another major release is refused before zlib allocates anything.
    const char* version = faults.zlib_failure == fail_init ? "0" : ZLIB_VERSION;
    if (deflateInit_(&stream, Z_BEST_SPEED, version, static_cast<int>(sizeof(z_stream))) != Z_OK) {
        return deflate_init_failed;
    }
    const int status = run_deflate(stream, capacity, length);
    if (status != 0) {
        (void)deflateEnd(&stream); // the stream is abandoned; only its memory matters
        return status;
    }
    *stream_length = static_cast<uint32_t>(stream.total_out);
    if (faults.zlib_failure == fail_end) {
        (void)deflateEnd(&stream); // the checked call below then finds no state
    }
    return deflateEnd(&stream) == Z_OK ? 0 : deflate_end_failed;
}

int add_file(const char* path) {
    const int64_t data_offset = seek_fd(run.patch_fd, 0, seek_from_current);
    const int64_t end = seek_fd(run.source_fd, 0, seek_from_end);
    (void)seek_fd(run.source_fd, 0, seek_from_start); // a failure shows as a short read
    if (end < 0 || static_cast<uint64_t>(end) > 0xFFFFFFFFu || data_offset < 0 ||
        static_cast<uint64_t>(data_offset) > 0xFFFFFFFFu) {
        (void)close_fd(run.source_fd);
        run.source_fd = -1;
        print(end < 0 || data_offset < 0 ? " - Read" : " - Over 4 GiB");
        return -1;
    }
    const auto unpacked_size = static_cast<uint32_t>(end);
    const uint32_t capacity = packed_capacity(unpacked_size);

    auto* packed = static_cast<uint8_t*>(take(capacity, faults.refuse_packed_buffer));
    auto* raw = static_cast<uint8_t*>(packed == nullptr ? nullptr
                                                        : take(unpacked_size,
                                                               faults.refuse_raw_buffer));
    int status = -1;
    if (packed == nullptr || raw == nullptr) {
        print("\nOut of memory\n");
        (void)close_fd(run.source_fd);
        run.source_fd = -1;
    } else {
        status = pack(path, packed, capacity, raw, unpacked_size,
                      static_cast<uint32_t>(data_offset));
    }
    std::free(packed);
    std::free(raw);
    return status;
}

namespace {

int write_u32(int fd, uint32_t value) {
    uint8_t bytes[4];
    put_u32(bytes, value);
    return write_fd(fd, bytes, sizeof bytes) == sizeof bytes ? 0 : -1;
}

// Moves the staged info blocks behind entry_count: in one piece when the heap grants a buffer
// of their length, else one byte at a time, with the same result.
int copy_info_blocks(uint64_t length) {
    auto* buffer = static_cast<uint8_t*>(take(length, faults.refuse_copy_buffer));
    if (buffer != nullptr) {
        const bool ok = read_fd(run.temp_fd, buffer, length) == static_cast<int64_t>(length) &&
                        write_fd(run.patch_fd, buffer, length) == static_cast<int64_t>(length);
        std::free(buffer);
        return ok ? 0 : -1;
    }
    for (uint64_t i = 0; i < length; ++i) {
        uint8_t byte = 0;
        if (read_fd(run.temp_fd, &byte, 1) != 1 || write_fd(run.patch_fd, &byte, 1) != 1) {
            return -1;
        }
    }
    return 0;
}

} // namespace

int finish_patch() {
    const int count_written = write_u32(run.patch_fd, run.entry_count);
    const int64_t staged = seek_fd(run.temp_fd, 0, seek_from_end);
    const int64_t start = seek_fd(run.temp_fd, 0, seek_from_start);
    print("\nInserting info blocks ... ");
    if (count_written != 0 || staged < 0 || start != 0 ||
        copy_info_blocks(static_cast<uint64_t>(staged)) != 0) {
        return -1;
    }
    print("OK\n");
    print("Inserting sizes and positions ... ");
    if (write_u32(run.patch_fd, static_cast<uint32_t>(staged) + entry_count_size) != 0) {
        return -1;
    }
    const int64_t position = seek_fd(run.patch_fd, 0, seek_from_end);
    if (position < 0 || write_u32(run.patch_fd, static_cast<uint32_t>(position) + 4) != 0) {
        return -1;
    }
    print("OK\n");
    return 0;
}
