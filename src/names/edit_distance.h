#pragma once
// How far apart two names are: what the suggestions for a mistyped name are ranked by (a file
// that no row reaches, an argument that is almost an option).

#include <cstddef>
#include <string_view>

// The edit distance of two strings, where changing, adding or dropping a character, or
// swapping two neighbours, counts one (optimal string alignment); or any value above `limit`
// once the distance is known to be above it. Only the cells within `limit` of the diagonal
// are worked out, so a call costs at most the shorter length times 2 x limit + 1, and strings
// whose lengths differ by more than `limit` cost nothing.
[[nodiscard]] size_t edit_distance(std::string_view a, std::string_view b, size_t limit);
