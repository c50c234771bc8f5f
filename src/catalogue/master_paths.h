#pragma once
#include <cstdint>
extern const char* const master_paths[];
extern const uint32_t master_path_count;
