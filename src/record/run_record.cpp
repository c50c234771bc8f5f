#include "run_record.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace {

constexpr char magic[] = "patchmaker record";
constexpr size_t magic_size = sizeof magic - 1;
constexpr uint32_t format_version = 3;
constexpr size_t secret_size = 16;
constexpr size_t hash_size = 16;
constexpr size_t hash_chunk = size_t{1} << 20; // a file is hashed this much at a time
// A record larger than this is no record of ours: a million rows of the longest names.
constexpr uint64_t max_record_size = uint64_t{512} << 20;

uint64_t seed_of(const uint8_t secret[secret_size]) {
    uint64_t seed = 0;
    std::memcpy(&seed, secret, sizeof seed);
    return seed;
}

// Starts `state` on a new hash. XXH3-128 takes a 64-bit seed; the rest of the secret goes in
// front of the bytes, so that all 128 bits of it decide the hash.
void restart_hash(XXH3_state_t* state, const uint8_t secret[secret_size]) {
    (void)XXH3_128bits_reset_withSeed(state, seed_of(secret)); // cannot fail on a valid state
    (void)XXH3_128bits_update(state, secret + 8, secret_size - 8);
}

// A new state, started as restart_hash() starts one; nullptr when the heap refused it.
XXH3_state_t* start_hash(const uint8_t secret[secret_size]) {
    XXH3_state_t* state = XXH3_createState();
    if (state != nullptr) {
        restart_hash(state, secret);
    }
    return state;
}

content_hash end_hash(XXH3_state_t* state) {
    const XXH128_hash_t hash = XXH3_128bits_digest(state);
    (void)XXH3_freeState(state); // frees only
    return {hash.low64, hash.high64};
}

// ---- The record's bytes ------------------------------------------------------------------------

// `value` as `size` little-endian bytes.
void put_le(std::string* out, uint64_t value, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        out->push_back(static_cast<char>(value >> (8 * i)));
    }
}

void put_u64(std::string* out, uint64_t value) {
    put_le(out, value, 8);
}

void put_u32(std::string* out, uint32_t value) {
    put_le(out, value, 4);
}

void put_text(std::string* out, const std::string& text) {
    put_u32(out, static_cast<uint32_t>(text.size()));
    *out += text;
}

void put_stamp(std::string* out, const file_stamp& stamp) {
    put_u64(out, stamp.size);
    put_u64(out, static_cast<uint64_t>(stamp.modified_ns));
    put_u64(out, static_cast<uint64_t>(stamp.changed_ns));
    put_u64(out, stamp.identity.device);
    put_u64(out, stamp.identity.file);
}

void put_hash(std::string* out, const content_hash& hash) {
    put_u64(out, hash.low);
    put_u64(out, hash.high);
}

// Reads the fields back in order; any read past the end marks the whole reading as failed.
struct reader {
    std::string_view bytes;
    size_t at;
    size_t end; // where the fields end: the record's own hash follows
    bool failed;
};

bool take(reader* r, size_t size) {
    if (r->failed || r->end - r->at < size) {
        r->failed = true;
        return false;
    }
    return true;
}

// The next `size` bytes as a little-endian number.
uint64_t get_le(reader* r, size_t size) {
    uint64_t value = 0;
    if (take(r, size)) {
        for (size_t i = 0; i < size; ++i) {
            value |= uint64_t{static_cast<uint8_t>(r->bytes[r->at + i])} << (8 * i);
        }
        r->at += size;
    }
    return value;
}

uint64_t get_u64(reader* r) {
    return get_le(r, 8);
}

uint32_t get_u32(reader* r) {
    return static_cast<uint32_t>(get_le(r, 4));
}

uint8_t get_u8(reader* r) {
    if (!take(r, 1)) {
        return 0;
    }
    return static_cast<uint8_t>(r->bytes[r->at++]);
}

std::string get_text(reader* r) {
    const uint32_t size = get_u32(r);
    if (!take(r, size)) {
        return "";
    }
    std::string text(r->bytes.substr(r->at, size));
    r->at += size;
    return text;
}

file_stamp get_stamp(reader* r) {
    file_stamp stamp{};
    stamp.size = get_u64(r);
    stamp.modified_ns = static_cast<int64_t>(get_u64(r));
    stamp.changed_ns = static_cast<int64_t>(get_u64(r));
    stamp.identity.device = get_u64(r);
    stamp.identity.file = get_u64(r);
    return stamp;
}

content_hash get_hash(reader* r) {
    content_hash hash{};
    hash.low = get_u64(r);
    hash.high = get_u64(r);
    return hash;
}

std::string encode(const run_record& record) {
    std::string out(magic, magic_size);
    put_u32(&out, format_version);
    put_text(&out, record.maker);
    out.append(reinterpret_cast<const char*>(record.secret), secret_size);
    put_u64(&out, static_cast<uint64_t>(record.sources_stamped_ns));
    put_u64(&out, static_cast<uint64_t>(record.patch_stamped_ns));
    put_stamp(&out, record.patch);
    put_hash(&out, record.patch_hash);
    put_u32(&out, static_cast<uint32_t>(record.entries.size()));
    for (const recorded_entry& entry : record.entries) {
        put_text(&out, entry.row);
        put_stamp(&out, entry.source);
        put_hash(&out, entry.hash);
        put_hash(&out, entry.packed_hash);
        out.push_back(static_cast<char>(entry.is_compressed));
        put_u32(&out, entry.unpacked_size);
        put_u32(&out, entry.packed_size);
        put_u32(&out, entry.data_offset);
    }
    const XXH128_hash_t check = XXH3_128bits(out.data(), out.size());
    put_u64(&out, check.low64);
    put_u64(&out, check.high64);
    return out;
}

int decode(std::string_view bytes, run_record* record) {
    if (bytes.size() < magic_size + hash_size || bytes.compare(0, magic_size, magic) != 0) {
        return -1;
    }
    const XXH128_hash_t check = XXH3_128bits(bytes.data(), bytes.size() - hash_size);
    reader tail = {bytes, bytes.size() - hash_size, bytes.size(), false};
    if (get_u64(&tail) != check.low64 || get_u64(&tail) != check.high64) {
        return -1;
    }
    reader r = {bytes, magic_size, bytes.size() - hash_size, false};
    if (get_u32(&r) != format_version) {
        return -1;
    }
    record->maker = get_text(&r);
    if (take(&r, secret_size)) {
        std::memcpy(record->secret, bytes.data() + r.at, secret_size);
        r.at += secret_size;
    }
    record->sources_stamped_ns = static_cast<int64_t>(get_u64(&r));
    record->patch_stamped_ns = static_cast<int64_t>(get_u64(&r));
    record->patch = get_stamp(&r);
    record->patch_hash = get_hash(&r);
    const uint32_t count = get_u32(&r);
    record->entries.clear();
    for (uint32_t i = 0; i < count && !r.failed; ++i) {
        recorded_entry entry{};
        entry.row = get_text(&r);
        entry.source = get_stamp(&r);
        entry.hash = get_hash(&r);
        entry.packed_hash = get_hash(&r);
        entry.is_compressed = get_u8(&r);
        entry.unpacked_size = get_u32(&r);
        entry.packed_size = get_u32(&r);
        entry.data_offset = get_u32(&r);
        record->entries.push_back(std::move(entry));
    }
    return r.failed || r.at != r.end ? -1 : 0;
}

// ---- Files -------------------------------------------------------------------------------

// The size of the record at `path`, learnt through a handle that is closed again, so that its
// buffer can be taken with no file open. Returns 0, or -1 when it cannot be read or is longer
// than max_record_size: no record of ours.
int record_size(const std::string& path, uint64_t* size) {
    const int fd = path.empty() ? -1 : open_input(path.c_str());
    if (fd < 0) {
        return -1;
    }
    file_stamp stamp{};
    const int status = stamp_fd(fd, &stamp);
    (void)close_fd(fd); // only stamped
    *size = stamp.size;
    return status == 0 && stamp.size <= max_record_size ? 0 : -1;
}

// Removes the oldest records but the newest max_record_count.
void prune(const std::string& folder) {
    std::vector<folder_file> files;
    list_folder(folder, &files);
    std::vector<folder_file> records;
    for (const folder_file& file : files) {
        if (file.name.size() > 7 && file.name.compare(file.name.size() - 7, 7, ".record") == 0) {
            records.push_back(file);
        }
    }
    if (records.size() <= max_record_count) {
        return;
    }
    std::sort(records.begin(), records.end(), [](const folder_file& a, const folder_file& b) {
        return a.modified_ns > b.modified_ns;
    });
    for (size_t i = max_record_count; i < records.size(); ++i) {
        (void)remove_file((folder + "/" + records[i].name).c_str()); // another run may have
    }
}

} // namespace

std::string record_path(const std::string& folder) {
    const int fd = folder.empty() ? -1 : open_folder(".");
    if (fd < 0) {
        return "";
    }
    file_stamp here{};
    const int status = stamp_fd(fd, &here);
    (void)close_fd(fd); // only stamped
    if (status != 0) {
        return "";
    }
    char name[64];
    (void)std::snprintf(name, sizeof name, "/%016llx-%016llx.record",
                        static_cast<unsigned long long>(here.identity.device),
                        static_cast<unsigned long long>(here.identity.file)); // always fits
    return folder + name;
}

namespace {

int read_record_file(const std::string& path, run_record* record) {
    uint64_t size = 0;
    if (record_size(path, &size) != 0) {
        return -1;
    }
    // One byte more than its size, so that a record that grew meanwhile is seen and refused.
    std::string bytes(static_cast<size_t>(size) + 1, '\0');
    const int fd = open_input(path.c_str());
    if (fd < 0) {
        return -1;
    }
    const int64_t got = read_at(fd, bytes.data(), bytes.size(), 0);
    (void)close_fd(fd); // only read from
    if (got < 0 || static_cast<uint64_t>(got) > size) {
        return -1;
    }
    bytes.resize(static_cast<size_t>(got));
    return decode(bytes, record);
}

int write_record_file(const std::string& path, const run_record& record) {
    const size_t slash = path.find_last_of("/\\");
    if (path.empty() || slash == std::string::npos) {
        return -1;
    }
    // What the record needs of the heap is taken before a handle is open.
    const std::string bytes = encode(record);
    const std::string folder = path.substr(0, slash);
    if (make_folders(folder) != 0) {
        return -1;
    }
    const int folder_fd = open_folder(folder.c_str());
    if (folder_fd < 0) {
        return -1;
    }
    temp_file temp{};
    int status = create_temp_at(folder_fd, &temp);
    if (status == 0) {
        status = write_fd(temp.fd, bytes.data(), bytes.size()) == static_cast<int64_t>(bytes.size())
                     ? 0
                     : -1;
        if (status != 0) {
            discard_temp(&temp);
        } else {
            status =
                close_temp(&temp) == 0 && rename_temp(&temp, path.c_str() + slash + 1, true) == 0
                    ? 0
                    : -1;
        }
    }
    (void)close_fd(folder_fd); // only a file was made in it
    if (status == 0) {
        prune(folder);
    }
    return status;
}

} // namespace

int read_record(const std::string& path, run_record* record) {
    try {
        return read_record_file(path, record);
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

int write_record(const std::string& path, const run_record& record) {
    try {
        return write_record_file(path, record);
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

void forget_record(const std::string& path) {
    if (!path.empty()) {
        (void)remove_file(path.c_str()); // absent is as good as removed
    }
}

content_hash hash_bytes(const uint8_t secret[16], const void* bytes, size_t size) {
    XXH3_state_t* state = start_hash(secret);
    if (state == nullptr) {
        return {0, 0}; // only a record of the same run compares with it, and it cannot match
    }
    (void)XXH3_128bits_update(state, bytes, size);
    return end_hash(state);
}

namespace {

// The bytes of a file read front to back through one buffer of hash_chunk bytes, so that
// however small its entries, the file costs one read a chunk.
struct chunk_reader {
    int fd;         // read from where it stands
    uint8_t* chunk; // hash_chunk bytes
    size_t start;   // the first byte of chunk not handed out yet
    size_t filled;  // bytes of chunk read
};

// Feeds the next `size` bytes of `reader` to `state`. Returns 0, or -1 when the file ended
// before or a read failed.
int hash_bytes_of(chunk_reader* reader, uint64_t size, XXH3_state_t* state) {
    while (size > 0) {
        if (reader->start == reader->filled) {
            const int64_t got = read_fd(reader->fd, reader->chunk, hash_chunk);
            if (got <= 0) {
                return -1;
            }
            reader->start = 0;
            reader->filled = static_cast<size_t>(got);
        }
        const size_t taken =
            static_cast<size_t>(std::min<uint64_t>(size, reader->filled - reader->start));
        (void)XXH3_128bits_update(state, reader->chunk + reader->start, taken);
        reader->start += taken;
        size -= taken;
    }
    return 0;
}

// Feeds what is left of the file read through `fd`, from where it stands, to `state`. Returns
// 0, or -1 when a read failed.
int hash_to_end(int fd, uint8_t* chunk, XXH3_state_t* state) {
    int64_t got = 0;
    while ((got = read_fd(fd, chunk, hash_chunk)) > 0) {
        (void)XXH3_128bits_update(state, chunk, static_cast<size_t>(got));
    }
    return got < 0 ? -1 : 0;
}

int hash_patch_with(const uint8_t secret[16], const std::vector<recorded_entry>& entries, int fd,
                    bool has_entry_hashes, uint8_t* chunk, XXH3_state_t* whole, XXH3_state_t* one,
                    content_hash* hash) {
    uint64_t offset = 0;
    if (!has_entry_hashes && seek_fd(fd, 0, seek_from_start) != 0) {
        return -1;
    }
    chunk_reader reader = {fd, chunk, 0, 0};
    for (const recorded_entry& entry : entries) {
        if (entry.data_offset != offset) {
            return -1;
        }
        content_hash entry_hash = entry.packed_hash;
        if (!has_entry_hashes) {
            restart_hash(one, secret);
            if (hash_bytes_of(&reader, entry.packed_size, one) != 0) {
                return -1;
            }
            const XXH128_hash_t made = XXH3_128bits_digest(one);
            entry_hash = {made.low64, made.high64};
        }
        uint8_t bytes[hash_size];
        for (size_t i = 0; i < 8; ++i) {
            bytes[i] = static_cast<uint8_t>(entry_hash.low >> (8 * i));
            bytes[8 + i] = static_cast<uint8_t>(entry_hash.high >> (8 * i));
        }
        (void)XXH3_128bits_update(whole, bytes, sizeof bytes);
        offset += entry.packed_size;
    }
    if (has_entry_hashes && seek_fd(fd, static_cast<int64_t>(offset), seek_from_start) !=
                                static_cast<int64_t>(offset)) {
        return -1;
    }
    // What the last chunk read holds past the entries comes first.
    (void)XXH3_128bits_update(whole, chunk + reader.start, reader.filled - reader.start);
    if (hash_to_end(fd, chunk, whole) != 0) {
        return -1;
    }
    const XXH128_hash_t made = XXH3_128bits_digest(whole);
    *hash = {made.low64, made.high64};
    return 0;
}

} // namespace

int hash_file(const uint8_t secret[16], int fd, content_hash* hash) {
    if (seek_fd(fd, 0, seek_from_start) != 0) {
        return -1;
    }
    auto* chunk = static_cast<uint8_t*>(std::malloc(hash_chunk));
    XXH3_state_t* state = chunk == nullptr ? nullptr : start_hash(secret);
    if (state == nullptr) {
        std::free(chunk);
        return -1;
    }
    const int status = hash_to_end(fd, chunk, state);
    std::free(chunk);
    *hash = end_hash(state);
    return status;
}

int hash_patch(const uint8_t secret[16], const std::vector<recorded_entry>& entries, int fd,
               bool has_entry_hashes, content_hash* hash) {
    auto* chunk = static_cast<uint8_t*>(std::malloc(hash_chunk));
    XXH3_state_t* whole = chunk == nullptr ? nullptr : start_hash(secret);
    XXH3_state_t* one = whole == nullptr ? nullptr : XXH3_createState();
    const int status = one == nullptr ? -1
                                      : hash_patch_with(secret, entries, fd, has_entry_hashes,
                                                        chunk, whole, one, hash);
    (void)XXH3_freeState(one); // each frees only, and takes nullptr
    (void)XXH3_freeState(whole);
    std::free(chunk);
    return status;
}

int new_record(run_record* record) {
    record->maker.clear();
    record->sources_stamped_ns = 0;
    record->patch_stamped_ns = 0;
    record->patch = {};
    record->patch_hash = {};
    record->entries.clear();
    return random_bytes(record->secret, secret_size);
}
