#pragma once
// The one letter-case folding of the tool: ASCII capitals made small, every other byte as it
// is. Rows are matched against folder listings with it, and the reader compares entry names
// with it as Windows does. Bytes outside ASCII are never folded, so a name's folded form has as
// many bytes as the name.

#include <string>

// `c` made small when it is an ASCII capital, else `c` itself.
inline char fold_ascii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `text` with every ASCII capital made small.
std::string fold_ascii(std::string text);
