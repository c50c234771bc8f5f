#pragma once
// The files a run writes in the working folder, named once for every module that must know
// them: the driver makes them, a list may not name them, and a folder's rows and the check
// leave them out.

constexpr const char* temp_file_name = "00000000.tmp";  // the staged info blocks
constexpr const char* patch_file_name = "patch000.dat"; // the patch file
constexpr const char* file_list_name = "FileList.txt";  // what -a writes
constexpr const char* run_output_names[] = {temp_file_name, patch_file_name, file_list_name};
