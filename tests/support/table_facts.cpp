/*
 * Parses the facts file into names and values, split at the first '=' and trimmed of blanks.
 * table_fact_text rereads the whole file on each call and returns the first fact with the name,
 * and table_fact_count parses that value. Each problem is a non-fatal test failure, so every call
 * still returns a value and the test goes on.
 */
#include "table_facts.h"

#include <charconv>
#include <fstream>

#include <gtest/gtest.h>

namespace {

// Without the blanks around it, and without the CR of a line checked out with CR LF.
std::string trim(const std::string& text) {
    const char* const blanks = " \t\r";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return "";
    }
    // Once a non-blank character exists, a last one does too: " rows " gives first 1 and last 4,
    // so 4 characters are kept.
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

} // namespace

std::vector<table_fact> read_table_facts(const char* path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::vector<table_fact> found;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        // '#' counts only in the first column, so an indented '#' line that holds '=' is read as a
        // fact.
        if (trim(line).empty() || line[0] == '#') {
            continue;
        }
        const size_t equals = line.find('=');
        const std::string name = trim(line.substr(0, equals));
        // Rejects a line with no '=' and a line like "= 5" whose name is blank. Reading goes on,
        // so every bad line is reported.
        if (equals == std::string::npos || name.empty()) {
            ADD_FAILURE() << path << ":" << number << ": not a fact: " << line;
            continue;
        }
        found.push_back({number, name, trim(line.substr(equals + 1))});
    }
    return found;
}

std::string table_fact_text(const char* path, const std::string& name) {
    for (const table_fact& fact : read_table_facts(path)) {
        if (fact.name == name) {
            return fact.value;
        }
    }
    ADD_FAILURE() << path << " has no fact \"" << name << "\"";
    return "";
}

uint64_t table_fact_count(const char* path, const std::string& name) {
    const std::string text = table_fact_text(path, name);
    uint64_t count = 0;
    // The end check rejects trailing text such as "12x", which from_chars would read as 12.
    // from_chars takes no sign and no leading blank, and the value has already been trimmed.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    EXPECT_TRUE(error == std::errc() && end == text.data() + text.size() && !text.empty())
        << "fact \"" << name << "\" is not a count: \"" << text << "\"";
    return count;
}
