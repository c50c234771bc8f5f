// The benchmark's floors: the least work that patchmaker's jobs could cost on one thread, to
// set its times against. It walks the same built-in table in the working directory (or, for
// the probe, a list file's rows).
//
//   bench_baseline single OUT    each file present: open, read whole, compress with one
//                                deflate() call at level 1 on a stream made once per run and
//                                reset for each file, append the stream (or the file when the
//                                stream is longer) to OUT
//   bench_baseline bytewise OUT  the same, but zlib is fed and drained one byte per deflate()
//                                call: the reference form that patchmaker must beat
//   bench_baseline probe         one open per table row and nothing else: run in an empty
//                                folder, it is the floor for patchmaker's empty run
//   bench_baseline probe LIST    the same for the rows of a list file (one a line, CR LF or
//                                LF, blank lines skipped), read whole first and cut in place:
//                                the floor for patchmaker --paths LIST in an empty folder
//
// Rows are opened by their exact spelling with '/' for '\', without patchmaker's case-ignoring
// fallback, which the generated folder never needs. POSIX only, like bench/run.sh.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include "master_paths.h"

namespace {

constexpr size_t max_row_length = 4096;

struct totals {
    uint64_t file_count;
    uint64_t read_size;
    uint64_t written_size;
};

int open_row(const char* row) {
    char path[max_row_length];
    size_t i = 0;
    for (; row[i] != '\0' && i + 1 < sizeof path; ++i) {
        path[i] = row[i] == '\\' ? '/' : row[i];
    }
    path[i] = '\0';
    return open(path, O_RDONLY | O_CLOEXEC);
}

bool read_all(int fd, uint8_t* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t got = read(fd, buffer + done, size - done);
        if (got <= 0) {
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

bool write_all(int fd, const uint8_t* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t put = write(fd, buffer + done, size - done);
        if (put <= 0) {
            return false;
        }
        done += static_cast<size_t>(put);
    }
    return true;
}

// One deflate() call with all input and all room, on one stream per run that deflateReset
// readies for the next file, as patchmaker's are. Returns the stream's length, or 0 on failure.
uLong deflate_single(uint8_t* dest, uLong capacity, const uint8_t* src, uLong length) {
    static z_stream stream{};
    static bool is_ready = false;
    if (!is_ready) {
        if (deflateInit(&stream, Z_BEST_SPEED) != Z_OK) {
            return 0;
        }
        is_ready = true;
    }
    stream.next_in = const_cast<Bytef*>(src);
    stream.avail_in = static_cast<uInt>(length);
    stream.next_out = dest;
    stream.avail_out = static_cast<uInt>(capacity);
    const int result = deflate(&stream, Z_FINISH);
    const uLong stream_length = result == Z_STREAM_END ? stream.total_out : 0;
    return deflateReset(&stream) == Z_OK ? stream_length : 0;
}

// At most one byte in and one byte out per deflate() call, first with Z_NO_FLUSH over the
// input, then with Z_FINISH until the stream ends. Returns the stream's length, or 0.
uLong deflate_bytewise(uint8_t* dest, uLong capacity, const uint8_t* src, uLong length) {
    z_stream stream{};
    if (deflateInit(&stream, Z_BEST_SPEED) != Z_OK) {
        return 0;
    }
    stream.next_in = const_cast<Bytef*>(src);
    stream.next_out = dest;
    bool ok = true;
    while (ok && stream.total_in < length && stream.total_out < capacity) {
        stream.avail_in = 1;
        stream.avail_out = 1;
        ok = deflate(&stream, Z_NO_FLUSH) == Z_OK;
    }
    int result = Z_OK;
    while (ok && result == Z_OK && stream.total_out < capacity) {
        stream.avail_out = 1;
        result = deflate(&stream, Z_FINISH);
        ok = result == Z_OK || result == Z_STREAM_END;
    }
    const uLong stream_length = ok && result == Z_STREAM_END ? stream.total_out : 0;
    (void)deflateEnd(&stream); // the stream is complete or abandoned; only memory is freed
    return stream_length;
}

// Reads the open file whole, compresses it and appends the result to out_fd.
bool pack(int fd, int out_fd, bool bytewise, totals& sums) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return true; // not a file: skipped, as patchmaker skips it
    }
    const auto size = static_cast<uLong>(info.st_size);
    const uLong capacity = compressBound(size);
    auto* raw = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
    auto* packed = static_cast<uint8_t*>(std::malloc(capacity));
    bool ok = raw != nullptr && packed != nullptr && read_all(fd, raw, size);
    if (ok) {
        const uLong stream_length = bytewise ? deflate_bytewise(packed, capacity, raw, size)
                                             : deflate_single(packed, capacity, raw, size);
        const bool keep_stream = stream_length != 0 && stream_length <= size;
        const uLong kept = keep_stream ? stream_length : size;
        ok = stream_length != 0 && write_all(out_fd, keep_stream ? packed : raw, kept);
        sums.file_count += 1;
        sums.read_size += size;
        sums.written_size += kept;
    }
    std::free(raw);
    std::free(packed);
    return ok;
}

int run_pack(const char* out_name, bool bytewise) {
    const int out_fd = open(out_name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out_fd < 0) {
        std::fprintf(stderr, "cannot create %s\n", out_name);
        return 1;
    }
    totals sums{};
    bool ok = true;
    for (uint32_t i = 0; ok && i < master_path_count; ++i) {
        const int fd = open_row(master_paths[i]);
        if (fd >= 0) {
            ok = pack(fd, out_fd, bytewise, sums);
            (void)close(fd); // read-only: nothing to lose
        }
    }
    ok = close(out_fd) == 0 && ok;
    std::printf("%llu files, %llu bytes read, %llu bytes written\n",
                static_cast<unsigned long long>(sums.file_count),
                static_cast<unsigned long long>(sums.read_size),
                static_cast<unsigned long long>(sums.written_size));
    if (!ok) {
        std::fprintf(stderr, "packing failed\n");
    }
    return ok ? 0 : 1;
}

int run_probe(const char* const* rows, uint32_t row_count) {
    uint32_t failed_count = 0;
    for (uint32_t i = 0; i < row_count; ++i) {
        const int fd = open_row(rows[i]);
        if (fd < 0) {
            ++failed_count;
        } else {
            (void)close(fd); // read-only: nothing to lose
        }
    }
    std::printf("%u of %u opens failed\n", failed_count, row_count);
    return 0;
}

// Reads the list file whole and cuts a row out of each non-blank line, in place. Returns the
// rows (pointing into *text; the caller frees both), or an empty vector when it cannot.
std::vector<const char*> read_rows(const char* list_name, char** text) {
    std::vector<const char*> rows;
    const int fd = open(list_name, O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0) {
        std::fprintf(stderr, "cannot open %s\n", list_name);
        return rows;
    }
    const auto size = static_cast<size_t>(info.st_size);
    *text = static_cast<char*>(std::malloc(size + 1));
    if (*text != nullptr && read_all(fd, reinterpret_cast<uint8_t*>(*text), size)) {
        (*text)[size] = '\n';
        char* start = *text;
        for (char* end = *text; end <= *text + size; ++end) {
            if (*end == '\n') {
                char* row_end = end > start && end[-1] == '\r' ? end - 1 : end;
                *row_end = '\0';
                if (row_end > start) {
                    rows.push_back(start);
                }
                start = end + 1;
            }
        }
    } else {
        std::fprintf(stderr, "cannot read %s\n", list_name);
    }
    (void)close(fd); // read-only: nothing to lose
    return rows;
}

int run_probe_list(const char* list_name) {
    char* text = nullptr;
    const std::vector<const char*> rows = read_rows(list_name, &text);
    const int status =
        rows.empty() ? 1 : run_probe(rows.data(), static_cast<uint32_t>(rows.size()));
    std::free(text);
    return status;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "single") == 0) {
        return run_pack(argv[2], false);
    }
    if (argc == 3 && std::strcmp(argv[1], "bytewise") == 0) {
        return run_pack(argv[2], true);
    }
    if (argc == 2 && std::strcmp(argv[1], "probe") == 0) {
        return run_probe(master_paths, master_path_count);
    }
    if (argc == 3 && std::strcmp(argv[1], "probe") == 0) {
        return run_probe_list(argv[2]);
    }
    std::fprintf(stderr, "usage: bench_baseline single OUT | bytewise OUT | probe [LIST]\n");
    return 2;
}
