/*
 * Builds the one-line maker text from the program's version, zlib's version and settings, and a
 * probe. The probe is a 64 KiB buffer built the same way on every run, deflated with the writer's
 * own deflater. The status of that deflate and an XXH3 128-bit hash of its stream go into the
 * line.
 */
#include "maker.h"

#include <cstdint>
#include <cstdio>

#include <zlib.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "layout.h"
#include "patch_writer.h"

namespace {

constexpr size_t probe_size = 64 * 1024;

} // namespace

std::string patch_maker() {
    // The stream of a fixed buffer: text-like bytes with repeats, so that every part of
    // deflate (literals, matches, the block's codes) shows in it.
    std::string probe(probe_size, '\0');
    // A xorshift generator from a fixed nonzero seed, so the probe's bytes are the same on every
    // run and host.
    uint32_t state = 2463534242u;
    for (size_t i = 0; i < probe.size(); ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Of every 97 bytes, the first 60 repeat the 18-character phrase, and the rest are
        // pseudo-random printable bytes from 32 to 95.
        probe[i] = i % 97 < 60 ? "record of a patch "[i % 18] : static_cast<char>(state % 64 + 32);
    }
    std::string stream(packed_capacity(probe_size), '\0');
    deflater d = new_deflater();
    uint32_t length = 0;
    const int status = deflate_buffer(&d, reinterpret_cast<uint8_t*>(stream.data()),
                                      static_cast<uint32_t>(stream.size()),
                                      reinterpret_cast<const uint8_t*>(probe.data()),
                                      static_cast<uint32_t>(probe.size()), &length);
    end_deflater(&d);
    // A failed deflate hashes no bytes, and its nonzero status is printed beside the hash.
    const XXH128_hash_t hash = XXH3_128bits(stream.data(), status == 0 ? length : 0);
    char text[256];
    (void)std::snprintf(text, sizeof text,
                        "patchmaker %s; zlib %s; level %d, window %d, memory level %d, strategy "
                        "%d; probe %d %016llx%016llx",
                        PATCHMAKER_VERSION, zlibVersion(), compression_level, MAX_WBITS,
                        MAX_MEM_LEVEL > 8 ? 8 : MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY, status,
                        static_cast<unsigned long long>(hash.high64),
                        static_cast<unsigned long long>(hash.low64)); // always fits
    return text;
}
