#include "path_name.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "fold.h"

namespace {

// Characters that Windows refuses in any name. A colon and the slash have rules of their own.
constexpr bool is_refused_by_windows(char c) {
    switch (c) {
    case '<':
    case '>':
    case '"':
    case '|':
    case '?':
    case '*':
        return true;
    default:
        return false;
    }
}

// Names that Windows opens as devices in every folder, with any extension: the four fixed
// names, COM and LPT with a digit from 0 to 9, and the console's two names, which CreateFile
// opens as the console's input and screen buffer. Windows also reserves COM and LPT followed by
// a superscript 1, 2 or 3; those are not ASCII, so the printable-ASCII rule of
// check_characters() refuses them before a component is looked at. CLOCK$ is not among the
// names Windows reserves today, and a file of that name is an ordinary file.
constexpr std::string_view device_names[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
constexpr std::string_view numbered_device_names[] = {"com", "lpt"}; // followed by 0 to 9

// Windows takes a component as a device when the part before its first dot, less any spaces at
// its end, is a device name: "aux", "Aux.txt" and "nul .msg" all are.
bool is_device_name(std::string_view component) {
    std::string_view base = component.substr(0, component.find('.'));
    while (!base.empty() && base.back() == ' ') {
        base.remove_suffix(1);
    }
    constexpr size_t longest = 7; // "conout$"
    if (base.size() < 3 || base.size() > longest) {
        return false; // the common case, decided without folding
    }
    char folded[longest];
    for (size_t i = 0; i < base.size(); ++i) {
        folded[i] = fold_ascii(base[i]);
    }
    const std::string_view name(folded, base.size());
    for (const std::string_view device : device_names) {
        if (name == device) {
            return true;
        }
    }
    for (const std::string_view device : numbered_device_names) {
        if (name.size() == 4 && name.substr(0, 3) == device && name[3] >= '0' && name[3] <= '9') {
            return true;
        }
    }
    return false;
}

// The problem of one component, or "".
std::string check_component(std::string_view component) {
    if (component.empty()) {
        return "has an empty component";
    }
    if (component == "." || component == "..") {
        return "has a \"" + std::string(component) + "\" component";
    }
    if (is_device_name(component)) {
        return "has the component \"" + std::string(component) + "\", a device name on Windows";
    }
    if (component.back() == '.') {
        return "has the component \"" + std::string(component) + "\", which ends in a dot";
    }
    if (component.back() == ' ') {
        return "has the component \"" + std::string(component) + "\", which ends in a space";
    }
    return "";
}

// What check_characters() looks for in each byte; most bytes are none of these.
constexpr uint8_t byte_plain = 0;
constexpr uint8_t byte_unprintable = 1;
constexpr uint8_t byte_colon = 2;
constexpr uint8_t byte_slash = 3;
constexpr uint8_t byte_refused = 4;

constexpr std::array<uint8_t, 256> byte_kinds = [] {
    std::array<uint8_t, 256> kinds{};
    for (int byte = 0; byte < 256; ++byte) {
        const auto c = static_cast<char>(byte);
        kinds[static_cast<size_t>(byte)] = byte < 0x20 || byte > 0x7E ? byte_unprintable
                                           : c == ':'                 ? byte_colon
                                           : c == '/'                 ? byte_slash
                                           : is_refused_by_windows(c) ? byte_refused
                                                                      : byte_plain;
    }
    return kinds;
}();

// The length of the valid UTF-8 sequence that starts name[at], or 0 when the byte there
// starts none: shortest forms only, no surrogates, nothing above U+10FFFF.
size_t utf8_length(std::string_view name, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(name[at + i]); };
    const size_t left = name.size() - at;
    const unsigned char first = byte(0);
    size_t length = first < 0x80   ? 1
                    : first < 0xC2 ? 0
                    : first < 0xE0 ? 2
                    : first < 0xF0 ? 3
                    : first < 0xF5 ? 4
                                   : 0;
    if (length == 0 || length > left) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
    }
    // The second byte's range rules out overlong forms, surrogates and code points past U+10FFFF.
    const unsigned char second = length > 1 ? byte(1) : 0x80;
    if ((first == 0xE0 && second < 0xA0) || (first == 0xED && second > 0x9F) ||
        (first == 0xF0 && second < 0x90) || (first == 0xF4 && second > 0x8F)) {
        return 0;
    }
    return length;
}

// Whether the valid sequence of `length` bytes at name[at] is shown as text: not a control
// character, and not U+FEFF, which shows as nothing at all.
bool is_shown_as_text(std::string_view name, size_t at, size_t length) {
    const auto first = static_cast<unsigned char>(name[at]);
    if (length == 1) {
        return first >= 0x20 && first != 0x7F;
    }
    if (length == 2) {
        return !(first == 0xC2 && static_cast<unsigned char>(name[at + 1]) < 0xA0); // U+0080..9F
    }
    return name.substr(at, length) != "\xEF\xBB\xBF";
}

void append_escape(std::string* text, unsigned char byte) {
    char escape[8];
    (void)std::snprintf(escape, sizeof escape, "\\x%02X", byte); // always 4 characters
    *text += escape;
}

// The list's wording of the character outside printable ASCII that starts name[at].
std::string describe_character(std::string_view name, size_t at) {
    // Every byte before the first one outside printable ASCII is a character of its own, so
    // the position in bytes is the position in characters too.
    const unsigned long long position = at + 1;
    const auto byte = static_cast<unsigned char>(name[at]);
    const size_t length = utf8_length(name, at);
    char text[96];
    if (length == 1) {
        (void)std::snprintf(text, sizeof text, "has the control character 0x%02X at position %llu",
                            byte, position); // fits
    } else if (length == 0) {
        (void)std::snprintf(text, sizeof text, "has byte 0x%02X (not UTF-8) at position %llu", byte,
                            position); // fits
    } else {
        (void)std::snprintf(text, sizeof text,
                            "has the character \"%s\" (not ASCII) at position %llu",
                            shown_name(name.substr(at, length)).c_str(), position); // fits
    }
    return text;
}

// The rules of the name as a whole; the components are checked after these. One pass notes
// what each rule needs, as most names break none; the rules are then told in their order.
// `tells_characters` picks the list's wording of a byte outside printable ASCII.
std::string check_characters(std::string_view name, bool tells_characters) {
    size_t refused = std::string_view::npos;
    bool has_colon = false;
    bool has_slash = false;
    for (size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        const uint8_t kind = byte_kinds[byte];
        if (kind == byte_plain) {
            continue;
        }
        if (kind == byte_unprintable && tells_characters) {
            return describe_character(name, i);
        }
        if (kind == byte_unprintable) {
            char text[64];
            (void)std::snprintf(text, sizeof text, "has byte 0x%02X at position %llu", byte,
                                static_cast<unsigned long long>(i)); // fits
            return text;
        }
        has_colon = has_colon || kind == byte_colon;
        has_slash = has_slash || kind == byte_slash;
        if (refused == std::string_view::npos && kind == byte_refused) {
            refused = i;
        }
    }
    if (name[0] == '\\') {
        return "is absolute";
    }
    if (has_colon) {
        return "has a drive letter or colon";
    }
    if (has_slash) {
        return "has a forward slash; only backslashes separate its components";
    }
    if (refused != std::string_view::npos) {
        return std::string("has the character '") + name[refused] +
               "', which Windows does not allow in a name";
    }
    return "";
}

// check_path_name and check_list_name, which differ only in how they tell a byte outside
// printable ASCII.
std::string check_name(std::string_view name, bool tells_characters) {
    if (name.empty()) {
        return "is empty";
    }
    if (name.size() > max_name_length) {
        return "is " + std::to_string(name.size()) + " bytes long, more than " +
               std::to_string(max_name_length);
    }
    std::string problem = check_characters(name, tells_characters);
    for (size_t start = 0; problem.empty() && start <= name.size();) {
        size_t end = name.find('\\', start);
        end = end == std::string_view::npos ? name.size() : end;
        problem = check_component(name.substr(start, end - start));
        start = end + 1;
    }
    return problem;
}

} // namespace

std::string check_path_name(std::string_view name) {
    return check_name(name, false);
}

std::string check_list_name(std::string_view name) {
    return check_name(name, true);
}

std::string fold_name(const std::string& name) {
    std::string folded;
    for (size_t start = 0; start <= name.size();) {
        size_t end = name.find('\\', start);
        end = end == std::string::npos ? name.size() : end;
        size_t kept = end;
        while (kept > start && (name[kept - 1] == '.' || name[kept - 1] == ' ')) {
            --kept;
        }
        folded += fold_ascii(name.substr(start, kept - start));
        if (end < name.size()) {
            folded += '\\';
        }
        start = end + 1;
    }
    return folded;
}

std::string fold_path(std::string_view path) {
    std::string folded(path);
    for (char& c : folded) {
        c = c == '\\' ? '/' : fold_ascii(c);
    }
    return folded;
}

bool same_name_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (fold_ascii(a[i]) != fold_ascii(b[i])) {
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
            append_escape(&text, byte);
        }
    }
    return text;
}

std::string shown_name(std::string_view name) {
    std::string text;
    for (size_t at = 0; at < name.size();) {
        const size_t length = utf8_length(name, at);
        if (length != 0 && is_shown_as_text(name, at, length)) {
            text += name.substr(at, length);
            at += length;
            continue;
        }
        for (const size_t end = at + (length == 0 ? 1 : length); at < end; ++at) {
            append_escape(&text, static_cast<unsigned char>(name[at]));
        }
    }
    return text;
}
