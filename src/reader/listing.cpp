#include "listing.h"

#include <algorithm>
#include <cstdio>

#include "entry_name.h"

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

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte >= 0x20 && byte <= 0x7E) {
            out += c;
        } else {
            char escape[8];
            (void)std::snprintf(escape, sizeof escape, "\\u%04X", byte); // always 6 characters
            out += escape;
        }
    }
    return out + "\"";
}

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
        text += "    {\"name\": " + json_string(entry.name) + ", \"compressed\": " + compressed +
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
