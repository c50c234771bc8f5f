#pragma once
// The host layer: every call the tool makes to the system, and the only code under src/ that
// knows which host it runs on. Each header below holds one concern and is implemented by one
// file per host (NAME_posix.cpp or NAME_win32.cpp; CMake compiles one of each pair) and, where
// both hosts read the same, platform_common.cpp. This header only gathers them for callers
// that use several.

#include "beneath.h"
#include "cache_folder.h"
#include "file_io.h"
#include "file_stamp.h"
#include "folder_handles.h"
#include "folder_names.h"
#include "folder_scan.h"
#include "folder_walk.h"
#include "folder_watch.h"
#include "outputs.h"
#include "worker_threads.h"
