#pragma once
// The shipped table's figures, read from the one file that writes them down
// (src/catalogue/master_paths_facts.txt), so that no test types a figure of its own. The file
// holds one fact a line, "<what is measured> = <value>"; blank lines and lines starting with '#'
// are skipped.

#include <cstdint>
#include <string>
#include <vector>

struct table_fact {
    int line;          // where it is in the file, counted from 1
    std::string name;  // what is measured, without the blanks around it
    std::string value; // the value as written, without the blanks around it; may be empty
};

// The facts of the file at `path`, in file order. Fails the test at a line that is not a fact,
// and when the file cannot be read.
std::vector<table_fact> read_table_facts(const char* path);

// The value of the fact called `name` in the file at `path`; fails the test, and returns "",
// when there is none.
std::string table_fact_text(const char* path, const std::string& name);

// As table_fact_text, for a fact whose value is a decimal count; fails the test when the
// value is not one.
uint64_t table_fact_count(const char* path, const std::string& name);
