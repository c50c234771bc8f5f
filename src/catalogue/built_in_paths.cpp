#include "master_paths.h"
#include "path_list.h"

path_list built_in_paths() {
    return {master_paths, master_path_count, nullptr, nullptr, nullptr};
}
