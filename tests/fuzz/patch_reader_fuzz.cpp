// libFuzzer target: parses and verifies an arbitrary buffer as a patch file, then lists it,
// as `patchinfo list` and `patchinfo verify` would. Any crash, sanitizer report or hang is a
// bug in the reader. Build and run with tools/fuzz_reader.sh.

#include <cstddef>
#include <cstdint>
#include <string>

#include "listing.h"
#include "patch_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    patch_source source = memory_source(data, size);
    patch_directory directory;
    std::string error;
    if (read_directory(source, directory, error) != 0) {
        return 0;
    }
    (void)verify_entries(source, directory); // the verdict does not matter, only survival
    (void)list_text(directory);
    (void)list_json(directory);
    return 0;
}
