/*
 * Checks an entry name against fixed rules and returns the first problem as text (empty when
 * none), lowercases ASCII letters for comparison, and escapes unprintable bytes for output.
 * check_name tests length, then every byte, then the name's structure, so the later checks only
 * ever see printable ASCII.
 */
#include "entry_name.h"

#include <cstdio>

namespace {

constexpr size_t max_name_length = 255; // a name is a relative path of a few components

// Only A to Z change; every other byte, including those above 0x7E, passes through as it is.
char fold_char(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

std::string check_name(const std::string& name) {
    if (name.empty()) {
        return "name is empty";
    }
    if (name.size() > max_name_length) {
        return "name is " + std::to_string(name.size()) + " bytes long, more than " +
               std::to_string(max_name_length);
    }
    // The first bad byte is reported, and before any structural check, so no message ever quotes a
    // control byte.
    for (size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte < 0x20 || byte > 0x7E) {
            // The longest message, with a 20-digit position, takes 51 bytes and fits.
            char text[64];
            (void)std::snprintf(text, sizeof text, "name has byte 0x%02X at position %llu", byte,
                                static_cast<unsigned long long>(i)); // fits
            return text;
        }
    }
    if (name[0] == '\\') {
        return "name is absolute";
    }
    if (name.find(':') != std::string::npos) {
        return "name has a drive letter or colon";
    }
    if (name.find('/') != std::string::npos) {
        return "name has a forward slash; only backslashes separate its components";
    }
    // For "a\b" the first pass takes "a" and sets start to 2, and the second finds no backslash,
    // takes "b" and returns "". A trailing backslash leaves an empty last component and is
    // refused.
    size_t start = 0;
    for (;;) {
        const size_t end = name.find('\\', start);
        const std::string component =
            name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (component.empty()) {
            return "name has an empty component";
        }
        if (component == "." || component == "..") {
            return "name has a \"" + component + "\" component";
        }
        if (end == std::string::npos) {
            return "";
        }
        start = end + 1;
    }
}

// Lowercases ASCII letters only, so the length never changes.
std::string fold_name(const std::string& name) {
    std::string folded = name;
    for (char& c : folded) {
        c = fold_char(c);
    }
    return folded;
}

bool same_name_ignoring_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (fold_char(a[i]) != fold_char(b[i])) {
            return false;
        }
    }
    return true;
}

std::string printable_name(const std::string& name) {
    std::string text;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte <= 0x7E) {
            text += c;
        } else {
            char escape[8];
            (void)std::snprintf(escape, sizeof escape, "\\x%02X", byte); // always 4 characters
            text += escape;
        }
    }
    return text;
}
