#include "listing.h"

#include <algorithm>
#include <cstdio>

#include "path_name.h"

namespace {

constexpr size_t min_name_width = 4; // the heading's "name"

std::string number(uint64_t value) {
    return std::to_string(value);
}

std::string pad_right(const std::string& text, size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string pad_left(const std::string& text, size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string table_row(const std::string& name, size_t name_width, const std::string& kind,
                      const std::string& unpacked, const std::string& packed,
                      const std::string& offset) {
    return pad_right(name, name_width) + "  " + pad_right(kind, 10) + " " + pad_left(unpacked, 10) +
           " " + pad_left(packed, 10) + " " + pad_left(offset, 10) + "\n";
}

std::string ratio(uint64_t packed_total, uint64_t unpacked_total) {
    if (unpacked_total == 0) {
        return "-";
    }
    char text[32];
    (void)std::snprintf(text, sizeof text, "%.1f%%",
                        100.0 * static_cast<double>(packed_total) /
                            static_cast<double>(unpacked_total)); // cannot be truncated
    return text;
}

} // namespace

std::string list_text(const patch_directory& directory) {
    size_t name_width = min_name_width;
    for (const patch_entry& entry : directory.entries) {
        name_width = std::max(name_width, printable_name(entry.name).size());
    }
    std::string text = table_row("name", name_width, "kind", "unpacked", "packed", "offset");
    uint64_t unpacked_total = 0;
    uint64_t packed_total = 0;
    for (const patch_entry& entry : directory.entries) {
        text += table_row(printable_name(entry.name), name_width,
                          entry.is_compressed == 0   ? "stored"
                          : entry.is_compressed == 1 ? "compressed"
                                                     : "kind " + number(entry.is_compressed),
                          number(entry.unpacked_size), number(entry.packed_size),
                          number(entry.data_offset));
        unpacked_total += entry.unpacked_size;
        packed_total += entry.packed_size;
    }
    text += number(directory.entries.size()) +
            (directory.entries.size() == 1 ? " entry, " : " entries, ") + number(unpacked_total) +
            " bytes unpacked, " + number(packed_total) + " bytes packed, ratio " +
            ratio(packed_total, unpacked_total) + "\n";
    return text;
}

namespace {

// The length of the well-formed UTF-8 sequence at `at` (1 to 4), or 0 when the bytes there
// are not one: no overlong forms, no surrogates, nothing above U+10FFFF.
size_t utf8_length(const std::string& text, size_t at) {
    const auto byte = [&](size_t i) {
        return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u;
    };
    const unsigned lead = byte(0);
    const auto is_tail = [](unsigned b) { return b >= 0x80 && b <= 0xBF; };
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return is_tail(byte(1)) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        // The second byte's range excludes overlong forms after E0 and surrogates after ED.
        const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned high = lead == 0xED ? 0x9F : 0xBF;
        return byte(1) >= low && byte(1) <= high && is_tail(byte(2)) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        // Likewise overlong forms after F0 and code points above U+10FFFF after F4.
        const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
        return byte(1) >= low && byte(1) <= high && is_tail(byte(2)) && is_tail(byte(3)) ? 4 : 0;
    }
    return 0;
}

std::string hex(const std::string& bytes) {
    std::string out;
    for (const char c : bytes) {
        char pair[4];
        (void)std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(c)); // fits
        out += pair;
    }
    return out;
}

} // namespace

bool is_utf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const size_t length = utf8_length(text, i);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const size_t length = utf8_length(text, i);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += text[i];
        } else if (length == 0) {
            out += "\\uFFFD"; // the replacement character, as an escape so that it shows
        } else if (length > 1 || (byte >= 0x20 && byte != 0x7F)) {
            out.append(text, i, length);
        } else {
            char escape[8];
            (void)std::snprintf(escape, sizeof escape, "\\u%04X", byte); // always 6 characters
            out += escape;
        }
        i += length == 0 ? 1 : length;
    }
    return out + "\"";
}

namespace {

// The name's members of an entry's object: "name", and "name_hex" when the name is not UTF-8.
std::string json_name(const std::string& name) {
    std::string members = "\"name\": " + json_string(name);
    if (!is_utf8(name)) {
        members += ", \"name_hex\": \"" + hex(name) + "\"";
    }
    return members;
}

} // namespace

std::string list_json(const patch_directory& directory) {
    std::string text = "{\n  \"entries\": [";
    uint64_t unpacked_total = 0;
    uint64_t packed_total = 0;
    for (size_t i = 0; i < directory.entries.size(); ++i) {
        const patch_entry& entry = directory.entries[i];
        text += i == 0 ? "\n" : ",\n";
        // is_compressed values other than 0 and 1 are shown as they are, not as a boolean.
        const std::string compressed = entry.is_compressed == 0   ? "false"
                                       : entry.is_compressed == 1 ? "true"
                                                                  : number(entry.is_compressed);
        text += "    {" + json_name(entry.name) + ", \"compressed\": " + compressed +
                ", \"unpacked_size\": " + number(entry.unpacked_size) +
                ", \"packed_size\": " + number(entry.packed_size) +
                ", \"data_offset\": " + number(entry.data_offset) + "}";
        unpacked_total += entry.unpacked_size;
        packed_total += entry.packed_size;
    }
    text += "\n  ],\n  \"entry_count\": " + number(directory.entries.size()) +
            ",\n  \"unpacked_size\": " + number(unpacked_total) +
            ",\n  \"packed_size\": " + number(packed_total) + "\n}\n";
    return text;
}
