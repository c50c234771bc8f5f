#pragma once
// The rows a file was most likely meant for, when no row reaches it: what --check suggests for
// each file a run would leave out.
//
// Searching every row for every file would cost rows x files edit distances, so the search is
// narrowed first, by two indexes that cost one pass over the rows:
// - the rows of every file name, letter case ignored: a file put in the wrong folder finds the
//   rows of its own name anywhere, however far apart the folders are;
// - per folder, letter case ignored, the fingerprints of the rows' file names and of every form
//   of them with one character dropped (built the first time a file of that folder asks): a
//   file name with a one- or two-character typo (one changed, added or dropped, two neighbours
//   swapped, or one dropped and another added) shares one of those forms with the row it was
//   meant for.
// The candidates found are ranked by the edit distance of the whole paths.
//
// Bounds, whatever the list and the folder hold: the typo index takes at most 64 MiB (16 bytes
// a form, a name of n bytes having n + 1 forms: 4 KiB for a row of the longest name; a folder
// that would not fit is searched by file name alone); a file is measured against at most 1,024
// rows (256 of its own name); a path longer than the longest row is not measured at all; and
// a distance is worked out only as far as the best one found so far, within that many cells of
// the diagonal, so one costs at most 255 x (2 x best + 1) steps.

#include <cstdint>
#include <string>
#include <string_view>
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

// Whether a row spells `path` (as likely_rows takes it), letter case ignored. The first call
// sorts the folded rows, once for the index (the size of the rows again, and rows x log rows
// comparisons); each call then costs log rows comparisons.
[[nodiscard]] bool names_a_row(row_index* index, std::string_view path);
