#pragma once
// A record of two entries, as a run that began taking stamps at 1,700,000,000 s and wrote its
// patch half a minute later would leave: for the tests of the record's bytes and of the
// re-run's rule that tells an unchanged file from one that must be hashed or packed.

#include <cstdint>

#include <gtest/gtest.h>

#include "run_record.h"

inline constexpr int64_t second = 1000000000;

inline run_record sample_record() {
    run_record record{};
    EXPECT_EQ(new_record(&record), 0);
    record.sources_stamped_ns = 1700000000 * second;
    record.patch_stamped_ns = 1700000030 * second; // a long run: half a minute later
    record.patch = {181000000, 1699999999 * second + 5, 1699999999 * second + 7, 64768, 99};
    record.patch_hash = {0x1111, 0x2222};
    record.entries.push_back({"data\\AI.TXT",
                              {2, 1600000000 * second, 1600000001 * second, 64768, 7},
                              {0x33, 0x44},
                              {0x33, 0x44},
                              0,
                              2,
                              2,
                              0});
    record.entries.push_back({"text\\english\\QUOTES.TXT",
                              {5000, 1600000000 * second + 123, 1600000002 * second, 64768, 8},
                              {0x55, 0x66},
                              {0x77, 0x88},
                              1,
                              5000,
                              120,
                              2});
    return record;
}
