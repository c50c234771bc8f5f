#pragma once
// What made a patch: the program's version, zlib's version and the settings the writer packs
// with, and the hash of the stream zlib makes of a fixed buffer, which catches a zlib that
// deflates differently under one version. A re-run copies entries only from a patch of the
// same maker, since any of these could change the bytes of an entry.

#include <string>

// The maker of the patches this program writes, as one line of text. Two makers that differ
// in any byte never share entries.
[[nodiscard]] std::string patch_maker();
