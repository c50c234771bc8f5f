// The host services that read the same on every host, compiled into every build beside the
// host's own file.

#include "file_io.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "cache_folder.h"
#include "folder_scan.h"
#include "interrupt_state.h"

held_transcript transcript = {{}, {0}, {0}, false, false, false, false};

namespace {

// Appends the text of `format` to what waits, writing out first what waits when the text
// does not fit beside it. Text longer than the whole buffer is written at once by itself.
void hold_text(const char* format, va_list args) {
    va_list second; // a va_list is used up by one vsnprintf: one copy for each later use
    va_list third;
    va_copy(second, args);
    va_copy(third, args);
    uint32_t size = transcript.size.load();
    int length = std::vsnprintf(transcript.bytes + size, held_capacity - size, format, args);
    if (length >= 0 && static_cast<uint32_t>(length) >= held_capacity - size && size > 0) {
        write_held();
        size = 0;
        length = std::vsnprintf(transcript.bytes, held_capacity, format, second);
    }
    if (length >= 0 && static_cast<uint32_t>(length) < held_capacity - size) {
        transcript.size.store(size + static_cast<uint32_t>(length)); // in place: now counted
    } else if (length > 0) {
        // Longer than the buffer (nothing printed is): written by itself, or lost with the
        // memory for it, as a write that fails is.
        char* text = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
        if (text != nullptr) {
            (void)std::vsnprintf(text, static_cast<size_t>(length) + 1, format, third);
            (void)write_fd(1, text, static_cast<uint64_t>(length)); // ignored, as for any line
            std::free(text);
        }
    }
    va_end(third);
    va_end(second);
}

} // namespace

void hold_transcript() {
    start_holding();
}

void gather_line() {
    transcript.is_gathering = transcript.may_hold;
}

void end_line() {
    transcript.is_gathering = false;
    if (transcript.is_terminal) {
        write_held();
    }
}

void flush_transcript() {
    if (transcript.may_hold) {
        write_held();
    }
}

int remove_file(const char* name) {
    return std::remove(name);
}

void print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (!transcript.may_hold) {
        (void)std::vprintf(format, args);
        (void)std::fflush(stdout); // a transcript line that cannot be shown cannot be reported
    } else {
        hold_text(format, args);
        if (!transcript.is_gathering) {
            write_held();
        }
    }
    va_end(args);
}

void print_error(const char* format, ...) {
    flush_transcript();
    va_list args;
    va_start(args, format);
    (void)std::vfprintf(stderr, format, args);
    va_end(args);
    (void)std::fflush(stderr); // nothing is left to tell a message that cannot be shown
}

int64_t copy_through_buffer(int from, uint64_t offset, int to, uint64_t size, uint64_t done) {
    const uint64_t buffer_size = std::min<uint64_t>(size - done, uint64_t{1} << 20);
    void* buffer = buffer_size == 0 ? nullptr : std::malloc(buffer_size);
    if (buffer == nullptr) {
        return done > 0 || size == 0 ? static_cast<int64_t>(done) : -1;
    }
    while (done < size) {
        const int64_t got =
            read_at(from, buffer, std::min(size - done, buffer_size), offset + done);
        if (got <= 0) {
            break;
        }
        const int64_t put = write_fd(to, buffer, static_cast<uint64_t>(got));
        if (put > 0) {
            done += static_cast<uint64_t>(put);
        }
        if (put != got) {
            break;
        }
    }
    std::free(buffer);
    return static_cast<int64_t>(done);
}

bool lies_within(const std::string& path, const char* folder) {
    file_identity target{};
    if (identify_path(folder, &target) != 0) {
        return false;
    }
    // Windows takes "/" between folders too.
    const char separators[] = {'/', host_separator, '\0'};
    std::string at = path;
    while (!at.empty()) {
        file_identity id{};
        if (identify_path(at.c_str(), &id) == 0 && is_same_file(id, target)) {
            return true;
        }
        const size_t cut = at.find_last_of(separators);
        if (cut == std::string::npos) {
            break;
        }
        std::string up = at.substr(0, cut);
        if (up.empty() || up.back() == ':') {
            // A root, "/" or "C:\\": "C:" alone would be the drive's current folder.
            up = at.substr(0, cut + 1);
        }
        if (up == at) {
            break;
        }
        at = up;
    }
    return false;
}

uint64_t random_key() {
    uint64_t key = 0;
    if (random_bytes(&key, sizeof key) != 0) {
        key = (static_cast<uint64_t>(std::time(nullptr)) * 0x9E3779B97F4A7C15u) ^
              static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&key));
    }
    return key;
}
