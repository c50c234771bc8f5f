/*
 * Works out the optimal string alignment distance one row per character of the longer string,
 * keeping three rows so that a swap of neighbours can reach two rows back, and filling only the
 * band of cells within `limit` of the diagonal.
 */
#include "edit_distance.h"

#include <algorithm>
#include <utility>
#include <vector>

size_t edit_distance(std::string_view a, std::string_view b, size_t limit) {
    if (a.size() < b.size()) {
        std::swap(a, b);
    }
    limit = std::min(limit, a.size()); // no distance is longer, and no sum below overflows
    // The length gap alone already exceeds the limit.
    if (a.size() - b.size() > limit) {
        return limit + 1;
    }
    const size_t beyond = limit + 1;
    // Cells outside the band stay at `beyond`, so they never win a minimum.
    std::vector<size_t> before(b.size() + 1, beyond);
    std::vector<size_t> last(b.size() + 1, beyond);
    std::vector<size_t> current(b.size() + 1, beyond);
    for (size_t j = 0; j <= b.size() && j <= limit; ++j) {
        last[j] = j;
    }
    for (size_t i = 1; i <= a.size(); ++i) {
        // With limit 2 and i 5, only columns 3 to 7 are worked out.
        const size_t from = i > limit ? i - limit : 1;
        const size_t to = std::min(b.size(), i + limit); // both at most a's length
        std::fill(current.begin(), current.end(), beyond);
        current[0] = i <= limit ? i : beyond;
        size_t row_best = current[0];
        for (size_t j = from; j <= to; ++j) {
            const size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            size_t cell = std::min({last[j] + 1, current[j - 1] + 1, last[j - 1] + change});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                cell = std::min(cell, before[j - 2] + 1);
            }
            current[j] = std::min(cell, beyond);
            row_best = std::min(row_best, current[j]);
        }
        if (row_best > limit) {
            return beyond; // every way on is longer already
        }
        // The rows rotate, so that `before` holds the row two back for swaps.
        std::swap(before, last);
        std::swap(last, current);
    }
    return last[b.size()];
}
