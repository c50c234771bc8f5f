// Replays every seed of a fuzz corpus through its fuzz target on every build, so that an input
// that once crashed the reader or the list parser keeps being tried without libFuzzer. Built
// once for each target, with the sanitizers in the asan preset. The corpus folder comes from
// CMake as FUZZ_CORPUS_DIR.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

TEST(FuzzCorpus, ReplaysEverySeedThroughTheTarget) {
    std::vector<fs::path> seeds;
    for (const auto& item : fs::directory_iterator(FUZZ_CORPUS_DIR)) {
        seeds.push_back(item.path());
    }
    std::sort(seeds.begin(), seeds.end());
    ASSERT_FALSE(seeds.empty()) << "no seeds in " << FUZZ_CORPUS_DIR;
    for (const fs::path& seed : seeds) {
        SCOPED_TRACE(seed.filename().string());
        std::ifstream in(seed, std::ios::binary);
        ASSERT_TRUE(in.good());
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
        // A copy of exactly the seed's length, so that the address sanitizer sees any read
        // past its end.
        auto* copy = new uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)];
        std::copy(bytes.begin(), bytes.end(), copy);
        EXPECT_EQ(LLVMFuzzerTestOneInput(copy, bytes.size()), 0);
        delete[] copy;
    }
}

} // namespace
