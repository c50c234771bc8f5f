#pragma once
// The rows a file was most likely meant for, when no row reaches it: what --check suggests for
// each file a run would leave out.
//
// Searching every row for every file would cost rows x files edit distances, so the search is
// narrowed first, by two indexes that cost one pass over the rows:
// - the rows of every file name, letter case ignored: a file put in the wrong folder finds the
//   rows of its own name anywhere, however far apart the folders are;
// - per folder, letter case ignored, the rows' file names and every form of them with one
//   character dropped (built the first time a file of that folder asks): a file name with a
//   one- or two-character typo (one changed, added or dropped, two neighbours swapped, or one
//   dropped and another added) shares one of those forms with the row it was meant for.
//   Folders of more than 65,536 rows are left out of this search, which would cost about a
//   kilobyte a row.
// The candidates found are ranked by the edit distance of the whole paths.

#include <cstdint>
#include <string>
#include <vector>

#include "path_list.h"

struct row_index;

// Indexes the rows of `list`, which must outlive the index.
[[nodiscard]] row_index* index_rows(const path_list* list);
void free_row_index(row_index* index);

// The rows, in the order of `list`, that `path` (a relative path with backslashes between its
// components, as a row spells it) was most likely meant for: those of the smallest edit
// distance among the candidates, at most `max_count` of them. Empty when no row is close.
// A row that equals `path` with letter case ignored is the only one at distance 0, so it comes
// alone.
[[nodiscard]] std::vector<uint32_t> likely_rows(row_index* index, const std::string& path,
                                                size_t max_count);
